/*
 * Takes over the three parts by moving them from the by-value parameters, and joins the absolute
 * path anew on each call.
 */
#include "core/pontirel.hpp"

#include <utility>

namespace corvane::core {

pontirel::pontirel(std::string base_path, std::string relative_path,
                   std::optional<std::string> bucket_name)
    : base_path_(std::move(base_path)),
      relative_path_(std::move(relative_path)),
      bucket_name_(std::move(bucket_name)) {}

std::string pontirel::getAbsolutePath() const { return base_path_ + "/" + relative_path_; }

}  // namespace corvane::core
