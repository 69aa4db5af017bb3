// Stands in for the crash-report program in the crash hook's tests: writes
// the arguments it was given, one a line, to "<its first argument>.received",
// after writing to "<its first argument>.window" whether, when it started, a
// window of class "TarvexSyncWindow" was found with the first argument's
// folder as the runtime folder ("found" or "none").
#include <cstdio>
#include <string>

#include "platform/win/Window.h"

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) return false;
  std::fputs(text.c_str(), f);
  return std::fclose(f) == 0 && std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string first = argv[1];
  const std::string folder = first.substr(0, first.rfind('/'));
  const bool found = static_cast<bool>(tarvex::FindWindow("TarvexSyncWindow", folder));
  if (!WriteFile(first + ".window", found ? "found" : "none")) return 3;
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
  return WriteFile(first + ".received", args) ? 0 : 4;
}
