#pragma once
// What the fuzz targets share: a scratch folder, writing an input to a file,
// and quiet standard output (the program prints its progress and reports
// there; libFuzzer reports on the error stream).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace corvane::fuzz {

// A folder of this process, made on first use.
inline const std::string& scratchDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/corvane-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a scratch folder");
    return std::string(pattern);
  }();
  return dir;
}

inline std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = scratchDir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

inline void silenceStandardOutput() {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDOUT_FILENO);
}

}  // namespace corvane::fuzz
