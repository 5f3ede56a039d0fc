#pragma once
// The exit status of the configuration-driven mode: 0 until a record at
// ERROR or above reaches the error-status handler (skellivar.hpp), 40 from
// then on. The entry module reads it once, at the normal end of the run.

namespace corvane::core {

// Every ravelund object is a handle on the one status of the process, so
// `ravelund().getStatus()` anywhere sees what any `setStatus` stored last.
class ravelund {
 public:
  ravelund();
  int getStatus() const;
  // Stores `status` as given; the last call wins.
  void setStatus(int status);
};

}  // namespace corvane::core
