// The crash-report program's command line, and the report it makes of the
// dump the line names. Whoever starts the program chooses its arguments,
// and the dump's name becomes the report's id, the archive's name and a
// field of the form sent to the collector.
//
// The input, split at NUL bytes: first the name of a file made in the
// program's temporary folder for this input (the dump a crashed client
// would leave, under any name), then the arguments. In the arguments
// "\x01T" stands for the temporary folder with its trailing "/", "\x01A"
// for another name of that folder (a link to it), "\x01O" for a folder
// outside it. Beside the input's file the folder always holds the client's
// log, a link "link.dmp" to a dump outside, a folder "folder.dmp" and a
// dump "inner/deep.dmp" one level down.
//
// Whatever the line says, a path is taken only when it is the line itself
// (trimmed, one pair of quotes off) and names a regular file, not a link,
// ending in ".dmp" directly in the temporary folder; the report made of it
// is one POST whose form holds the id as its GUID field and the archive as
// its file part, neither able to add a line to a part's headers; afterwards
// the dump and everything the report made are gone from the folder and
// nothing outside it changed.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "crashreport/CrashReport.h"
#include "crashreport/CrashReportSender.h"
#include "fuzz/FuzzSupport.h"
#include "ie/foundation/core/Paths.h"
#include "ie/foundation/core/RegistryHelpers.h"
#include "ie/foundation/core/UserInteraction.h"
#include "platform/clock/Clock.h"
#include "platform/files/FileSystem.h"
#include "platform/http/HttpTransport.h"
#include "platform/registry/Registry.h"
#include "text/Text.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using fuzz::Check;

constexpr Hive kUser = Hive::CurrentUser;
const char kDumpBytes[] = "MDMP\x93\xa7 a dump of the crashed client";

class RecordingTransport : public HttpTransport {
 public:
  HttpResult Send(const HttpRequest& request) override {
    sent.push_back(request);
    HttpResult result;
    result.ok = true;
    result.status = 200;
    return result;
  }
  std::vector<HttpRequest> sent;
};

struct Fixture {
  Fixture()
      : root(fuzz::WorkDir()),
        temp(root + "/tmp/"),
        alias(root + "/alias/"),
        outside(root + "/outside/"),
        registry(root + "/registry") {
    fs::create_directories(temp + "inner");
    fs::create_directories(temp + "folder.dmp");
    fs::create_directories(outside);
    fs::create_directory_symlink(temp, root + "/alias");
    fuzz::WriteBytes(outside + "elsewhere.dmp", kDumpBytes);
    fs::create_symlink(outside + "elsewhere.dmp", temp + "link.dmp");
    fuzz::WriteBytes(temp + "inner/deep.dmp", kDumpBytes);
    fuzz::WriteBytes(temp + std::string(kLogFileName), "the client's log\r\n");
    WriteRegistryString(registry, kUser, kSettingsKey, "serverroot", "127.0.0.1:9");
    WriteRegistryString(registry, kUser, kSettingsKey, "encryption", "No Encryption");
    WriteRegistryString(registry, kUser, kSettingsKey, "password", "hunter2");
    fixed = Listing();
    outsideBefore = Tree(outside);
  }

  // Every entry below the temporary folder, links not followed.
  std::set<std::string> Listing() const { return Tree(temp); }
  static std::set<std::string> Tree(const std::string& folder) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it)
      out.insert(it->path().string().substr(folder.size()));
    return out;
  }

  std::string root, temp, alias, outside;
  Registry registry;
  FakeClock clock{1796858716};
  std::set<std::string> fixed, outsideBefore;
};

std::string Replaced(std::string text, const Fixture& f) {
  const std::pair<std::string, std::string> markers[] = {
      {"\x01T", f.temp}, {"\x01" "A", f.alias}, {"\x01O", f.outside}};
  for (const auto& [marker, with] : markers)
    for (size_t at = 0; (at = text.find(marker, at)) != std::string::npos; at += with.size())
      text.replace(at, marker.size(), with);
  return text;
}

// The command line as the program reads it: joined with spaces, white
// space around it and one pair of quotes taken off.
std::string Line(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
  line = Trim(line);
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
    line = line.substr(1, line.size() - 2);
  return line;
}

bool EndsWithDmpAnyCase(const std::string& name) {
  return name.size() > 4 && AsciiLower(name.substr(name.size() - 4)) == ".dmp";
}

std::string Unquoted(const std::string& text) {
  std::string out = text;
  const std::pair<const char*, const char*> escapes[] = {
      {"%22", "\""}, {"%0D", "\r"}, {"%0A", "\n"}};
  for (const auto& [from, to] : escapes)
    for (size_t at = 0; (at = out.find(from, at)) != std::string::npos; ++at)
      out.replace(at, 3, to);
  return out;
}

std::vector<std::string> Split(const std::string& text, const std::string& by) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find(by, start)) != std::string::npos; start = end + by.size())
    out.push_back(text.substr(start, end - start));
  out.push_back(text.substr(start));
  return out;
}

std::string Join(const std::vector<std::string>& parts, const std::string& with) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : with) + part;
  return out;
}

// One part of a multipart form: its header lines and its content.
struct Part {
  std::vector<std::string> headers;
  std::string content;
};

std::vector<Part> Parts(const std::string& body, const std::string& boundary) {
  const std::string first = "--" + boundary + "\r\n";
  const std::string between = "\r\n--" + boundary;
  Check(body.rfind(first, 0) == 0, "the form starts with its boundary", body.substr(0, 80));
  std::vector<Part> parts;
  size_t at = first.size();
  for (;;) {
    const size_t end = body.find(between, at);
    Check(end != std::string::npos, "every part of the form ends with the boundary");
    const std::string part = body.substr(at, end - at);
    const size_t blank = part.find("\r\n\r\n");
    Check(blank != std::string::npos, "a part's headers end with an empty line", part);
    Part p;
    p.headers = Split(part.substr(0, blank), "\r\n");
    p.content = part.substr(blank + 4);
    parts.push_back(std::move(p));
    at = end + between.size();
    if (body.compare(at, 4, "--\r\n") == 0) {
      Check(at + 4 == body.size(), "nothing follows the form's last boundary");
      return parts;
    }
    Check(body.compare(at, 2, "\r\n") == 0, "a boundary ends its line");
    at += 2;
  }
}

// The value of `key="..."` in a Content-Disposition line.
std::string Field(const std::string& line, const std::string& key) {
  const std::string start = key + "=\"";
  const size_t at = line.find(start);
  Check(at != std::string::npos, "the disposition names its " + key, line);
  const size_t end = line.find('"', at + start.size());
  Check(end != std::string::npos, "a quoted value ends", line);
  return line.substr(at + start.size(), end - at - start.size());
}

void CheckReport(const Fixture& f, const std::string& dump, const RecordingTransport& transport,
                 const ReportOutcome& outcome) {
  const std::string id = ReportId(dump);
  Check(!id.empty() && id.find('/') == std::string::npos, "the report's id is a plain name", id);
  Check(outcome.packed && outcome.sent, "a report of a dump in the folder is packed and sent",
        outcome.detail);
  Check(transport.sent.size() == 1, "one report, one request");
  const HttpRequest& request = transport.sent[0];
  Check(request.method == "POST" && request.url == "http://127.0.0.1:9/breakpad/ie/upload",
        "the report goes to the collector", request.url);
  std::string type;
  for (const auto& [name, value] : request.headers)
    if (name == "Content-Type") type = value;
  const std::string prefix = "multipart/form-data; boundary=";
  Check(type.rfind(prefix, 0) == 0, "the report is a form", type);
  const std::vector<Part> parts = Parts(request.body, type.substr(prefix.size()));
  Check(parts.size() == 2, "the form holds the id and the archive", Format("%zu", parts.size()));

  Check(parts[0].headers.size() == 1, "the id's part has one header line",
        Join(parts[0].headers, " | "));
  Check(Field(parts[0].headers[0], "name") == "GUID", "the first field is the id",
        parts[0].headers[0]);
  Check(parts[0].content == id, "the id field holds the dump's name", parts[0].content);

  Check(parts[1].headers.size() == 2, "the archive's part has two header lines",
        Join(parts[1].headers, " | "));
  Check(Field(parts[1].headers[0], "name") == kCrashReportFilePart, "the file part's name",
        parts[1].headers[0]);
  Check(Unquoted(Field(parts[1].headers[0], "filename")) == id + ".zip",
        "the file part is named after the id", parts[1].headers[0]);
  Check(parts[1].headers[1] == "Content-Type: application/octet-stream",
        "the archive is sent as bytes", parts[1].headers[1]);
  const std::string& zip = parts[1].content;
  Check(zip.rfind("PK\x03\x04", 0) == 0 && zip.compare(30, 8, "dump.dmp") == 0,
        "the archive begins with the dump");
  Check(zip.size() >= 22 && zip.compare(zip.size() - 22, 4, "PK\x05\x06") == 0,
        "the archive ends with its directory's end");
  Check(zip.find("hunter2") == std::string::npos, "no password in the report");
  (void)f;
}

}  // namespace

int TestOne(const uint8_t* data, size_t size) {
  static Fixture f;
  const std::string bytes(fuzz::Bytes(data, size));
  std::vector<std::string> fields = Split(bytes, std::string(1, '\0'));
  if (fields.empty()) return 0;

  const std::string name = fields[0];
  // A name the file system refuses (too long) makes nothing.
  bool made = false;
  if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
      !f.fixed.count(name)) {
    std::ofstream out(f.temp + name, std::ios::binary);
    made = static_cast<bool>(out << kDumpBytes);
  }
  std::vector<std::string> args;
  for (size_t i = 1; i < fields.size(); ++i) args.push_back(Replaced(fields[i], f));

  const std::string dump = AcceptedDumpPath(args, f.temp);
  if (!dump.empty()) {
    const std::string line = Line(args);
    Check(dump == line, "the path taken is the command line's", dump + " vs " + line);
    const std::string folder = FolderOfPath(dump);
    const std::string file = dump.substr(folder.size());
    Check(EndsWithDmpAnyCase(file), "only a dump is taken", dump);
    struct stat info {};
    Check(::lstat(dump.c_str(), &info) == 0 && S_ISREG(info.st_mode),
          "only a regular file is taken", dump);
    std::error_code error;
    Check(fs::canonical(folder, error) == fs::canonical(f.temp),
          "only a file directly in the temporary folder is taken", dump);
    Check(made && file == name, "the file taken is the input's own dump", dump);

    RecordingTransport transport;
    CrashReportContext context{f.registry,          FileSystem::Native(), UserInteraction::Process(),
                               transport,           f.clock,              f.temp,
                               f.root + "/runtime", ""};
    fs::remove(f.temp + kCheckpointFileName);
    const ReportOutcome outcome = PackageAndSendReport(context, dump);
    CheckReport(f, dump, transport, outcome);
    fs::remove(f.temp + kCheckpointFileName);
    Check(!fs::exists(fs::symlink_status(dump)), "the dump is deleted once sent", dump);
  } else if (made) {
    fs::remove(f.temp + name);
  }

  std::set<std::string> now = f.Listing();
  Check(now == f.fixed, "the report leaves nothing in the temporary folder",
        Join(std::vector<std::string>(now.begin(), now.end()), " | "));
  Check(Fixture::Tree(f.outside) == f.outsideBefore, "nothing outside the folder changes");
  return 0;
}

}  // namespace tarvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tarvex::TestOne(data, size);
}
