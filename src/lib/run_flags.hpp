#pragma once
// The dry-run flag as the command framework and the S3 mirror read it.
// Stands in until the process-wide run settings are available; it then reads
// them instead.

namespace corvane::lib {

bool dryRun();
void setDryRun(bool on);

}  // namespace corvane::lib
