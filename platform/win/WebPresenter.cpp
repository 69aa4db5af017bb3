#include "platform/win/WebPresenter.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "platform/ui/Desktop.h"
#include "text/Text.h"

namespace tarvex {

// The page's files (platform/win/web/), embedded at build time by
// platform/win/web/Embed.cmake.
namespace web {
// Each view is sent whole as a response body; Serve copies it into a string for the page's three
// fixed resources.
extern const std::string_view kPageHtml;
extern const std::string_view kPageJs;
extern const std::string_view kPageCss;
}  // namespace web

namespace {

using httplib::Request;
using httplib::Response;

// Random bytes behind the secret; Start writes each as two lowercase hex digits, so the secret is
// 64 characters.
constexpr size_t kSecretBytes = 32;
// httplib refuses larger form bodies itself; ours stay far below it.
constexpr size_t kMaxBody = 8192;
// Only the newest balloons are kept; Balloon drops the oldest once there are more than this.
constexpr size_t kBalloonsKept = 5;

// The page frames a browser control's page only from its own address.
const char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; frame-src 'self'; form-action 'none'; frame-ancestors 'none'; "
    "base-uri 'none'";
// A browser control's page, in a frame of the page: sandboxed whoever loads
// it (no origin of its own, so it reaches nothing of the page's), its files
// only from the page's server, nothing fetched, no form sent anywhere, and
// framed by the page alone. %s is the page's origin.
const char kFramePolicy[] =
    "default-src 'none'; script-src %s; style-src %s; img-src data:; form-action 'none'; "
    "frame-ancestors %s; base-uri 'none'; sandbox allow-scripts allow-forms allow-popups "
    "allow-popups-to-escape-sandbox";
// A form from a browser control's page: at most this many fields.
constexpr size_t kMaxFields = 16;

// A balloon with the running count it got when shown, so the page can tell a new balloon from one
// already seen even after older ones are dropped.
struct ShownBalloon {
  uint64_t number = 0;
  BalloonRecord balloon;
};

// What the page shows, copied out of the lock to be written as JSON.
struct View {
  // The State's version when copied; the page sends it back as "since" so that its next read waits
  // for a change.
  uint64_t version = 0;
  bool running = true;
  std::vector<DialogSnapshot> dialogs;
  std::vector<TrayIcon> tray;
  std::deque<ShownBalloon> balloons;
  std::vector<MenuSnapshot> menus;
};

// Whether the refusal of the request this worker thread answers is logged
// already (the HTTP layer's own refusals are logged when it is not).
thread_local bool t_refusalLogged = false;

// Fills `out` from getrandom, retrying after a signal, and falls back to reading /dev/urandom when
// getrandom fails or stops early; true only when all `size` bytes were filled.
bool RandomBytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == size) return true;
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  got = 0;
  while (got < size) {
    const ssize_t n = read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == size;
}

// Every byte is compared whatever the first difference, so the time taken depends only on the
// length and not on how much of a guess matches.
bool SameSecret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < secret.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return difference == 0;
}

// A value from a request, fit for a log line: the secret, wherever it
// stands and in either case, written as "*" (before the value is cut, so
// that no piece of it is left either), no control characters, at most 80
// bytes. Only who knows the secret sends it, but a log is read by others.
std::string Printable(std::string_view text, std::string_view secret) {
  // `folded` is a lowercase copy searched for the secret so a match in any case is found;
  // replacing in both copies keeps their positions aligned for the next search.
  std::string value(text), folded(text);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t at = folded.find(secret); !secret.empty() && at != std::string::npos;
       at = folded.find(secret, at + 1)) {
    value.replace(at, secret.size(), "*");
    folded.replace(at, secret.size(), "*");
  }
  // The cut to 80 bytes comes after the secret is masked; SanitizeUtf8 repairs a character split
  // by the cut.
  std::string out = SanitizeUtf8(std::string_view(value).substr(0, 80));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (value.size() > 80) out += "...";
  return out;
}

// The path with its first part (the secret, or a guess at it) left out.
std::string LoggedPath(const std::string& path, std::string_view secret) {
  const size_t slash = path.find('/', 1);
  return Printable(slash == std::string::npos ? std::string("/*") : "/*" + path.substr(slash),
                   secret);
}

// ---- JSON ----

// A JSON string of `text` (made valid UTF-8) that holds no character HTML
// gives a meaning to, so that it stays data wherever it lands.
void AppendJsonText(std::string& out, std::string_view text) {
  const std::string valid = SanitizeUtf8(text);
  out += '"';
  for (size_t i = 0; i < valid.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 || c == 0x7F || std::strchr("\"\\<>&'", c)) {
      out += Format("\\u%04x", static_cast<int>(c));
    } else if (c == 0xE2 && i + 2 < valid.size() && valid[i + 1] == '\x80' &&
               (valid[i + 2] == '\xA8' || valid[i + 2] == '\xA9')) {
      // U+2028 and U+2029 end lines in older script parsers.
      out += valid[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Builds JSON in one string by chained calls. `first_` says whether the next value goes without a
// comma: Begin and Key set it, so the first element or the value after a colon has none, and End
// clears it, so a following sibling gets one.
// Begin('{').Key("a").Number(1).Key("b").Bool(true).End('}') gives {"a":1,"b":true}. Nesting and
// matching brackets are the caller's duty.
class JsonWriter {
 public:
  JsonWriter& Begin(char bracket) {
    Comma();
    out_ += bracket;
    first_ = true;
    return *this;
  }
  JsonWriter& End(char bracket) {
    out_ += bracket;
    first_ = false;
    return *this;
  }
  JsonWriter& Key(std::string_view key) {
    Comma();
    AppendJsonText(out_, key);
    out_ += ':';
    first_ = true;
    return *this;
  }
  JsonWriter& Text(std::string_view text) {
    Comma();
    AppendJsonText(out_, text);
    return *this;
  }
  JsonWriter& Number(int64_t n) {
    Comma();
    out_ += std::to_string(n);
    return *this;
  }
  JsonWriter& Bool(bool b) {
    Comma();
    out_ += b ? "true" : "false";
    return *this;
  }
  JsonWriter& Null() {
    Comma();
    out_ += "null";
    return *this;
  }
  // Window and menu ids are 64-bit: text, so that scripts read them exactly.
  JsonWriter& Id(uint64_t id) { return Text(std::to_string(id)); }
  // Moves the text out; the writer is not meant for use afterwards.
  std::string Take() { return std::move(out_); }

 private:
  void Comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string out_;
  bool first_ = true;
};

// Indexed by the enum's value, so the names must stay in the enum's order; the static_assert fails
// the build when Browser is not the last entry matched by a name.
const char* KindName(ControlKind kind) {
  static const char* const kNames[] = {
      "static",   "button",   "default-button", "check-box", "radio",   "edit",
      "password", "list-box", "combo-box",      "group-box", "picture", "browser",
  };
  static_assert(static_cast<size_t>(ControlKind::Browser) + 1 == std::size(kNames));
  return kNames[static_cast<size_t>(kind)];
}

const char* BalloonKind(uint32_t flags) {
  static const char* const kNames[] = {"none", "info", "warning", "error"};
  // The low two bits of the flags select the name, so any flags value gives an index from 0 to 3.
  return kNames[flags & 3];
}

void WriteIcon(JsonWriter& j, int id) {
  // Id 0, or an id with no icon resource, is written as null.
  const std::optional<IconResource> icon = id ? FindIconResource(id) : std::nullopt;
  if (!icon) {
    j.Null();
    return;
  }
  j.Begin('{').Key("id").Number(icon->id).Key("description").Text(icon->description);
  j.Key("color").Text(icon->color).End('}');
}

void WriteDialog(JsonWriter& j, const DialogSnapshot& d) {
  j.Begin('{').Key("window").Id(d.window.local).Key("template").Number(d.templateId);
  j.Key("title").Text(d.title).Key("modal").Bool(d.modal).Key("width").Number(d.width);
  j.Key("height").Number(d.height).Key("default").Number(d.defaultControl);
  j.Key("closeBox").Bool(d.closeBox);
  // Each dialog carries its own version alongside the State's one.
  j.Key("version").Number(static_cast<int64_t>(d.version)).Key("controls").Begin('[');
  for (const ControlState& c : d.controls) {
    j.Begin('{').Key("id").Number(c.id).Key("kind").Text(KindName(c.kind));
    j.Key("text").Text(c.text).Key("visible").Bool(c.visible).Key("enabled").Bool(c.enabled);
    j.Key("checked").Bool(c.checked).Key("readOnly").Bool(c.readOnly);
    j.Key("multiLine").Bool(c.multiLine).Key("bold").Bool(c.bold).Key("icon");
    WriteIcon(j, c.icon);
    j.Key("items").Begin('[');
    for (const std::string& item : c.items) j.Text(item);
    j.End(']').Key("selected").Number(c.selected);
    j.Key("x").Number(c.x).Key("y").Number(c.y).Key("width").Number(c.width);
    j.Key("height").Number(c.height).Key("page");
    // A browser control is described only when its view names an entry file; the page then loads
    // frames by the "number" written here, which ServeFrame checks against the view's page.
    if (c.browser && !c.browser->entry.empty()) {
      j.Begin('{').Key("number").Id(c.browser->page).Key("entry").Text(c.browser->entry);
      j.Key("query").Text(c.browser->query).Key("scripts").Begin('[');
      for (const std::string& script : c.browser->scripts) j.Text(script);
      j.End(']').End('}');
    } else {
      j.Null();
    }
    j.End('}');
  }
  j.End(']').End('}');
}

std::string StateJson(const View& v) {
  JsonWriter j;
  j.Begin('{').Key("version").Number(static_cast<int64_t>(v.version));
  j.Key("running").Bool(v.running).Key("tray").Begin('[');
  for (const TrayIcon& icon : v.tray) {
    j.Begin('{').Key("window").Id(icon.owner.local).Key("id").Number(icon.id);
    j.Key("tip").Text(icon.tip).Key("icon");
    WriteIcon(j, icon.icon);
    j.End('}');
  }
  j.End(']').Key("balloons").Begin('[');
  for (const ShownBalloon& b : v.balloons) {
    j.Begin('{').Key("number").Number(static_cast<int64_t>(b.number));
    j.Key("title").Text(b.balloon.title).Key("text").Text(b.balloon.text);
    j.Key("kind").Text(BalloonKind(b.balloon.flags)).End('}');
  }
  j.End(']').Key("menus").Begin('[');
  for (const MenuSnapshot& m : v.menus) {
    j.Begin('{').Key("window").Id(m.window.local).Key("items").Begin('[');
    for (const MenuItem& item : m.items) {
      j.Begin('{').Key("id").Id(item.id).Key("text").Text(item.text);
      j.Key("separator").Bool(item.separator).End('}');
    }
    j.End(']').End('}');
  }
  // Dialogs that are not visible are left out of the JSON, though the State keeps them.
  j.End(']').Key("dialogs").Begin('[');
  // Modeless dialogs first, modal ones after in the order shown: the last
  // is the one on top.
  for (int modal = 0; modal < 2; ++modal)
    for (const DialogSnapshot& d : v.dialogs)
      if (d.visible && d.modal == (modal == 1)) WriteDialog(j, d);
  j.End(']').End('}');
  return j.Take();
}

// ---- What the page posts ----

using Form = std::map<std::string, std::string>;

// A form body (application/x-www-form-urlencoded) of distinct names, or
// nothing when it is malformed.
std::optional<Form> ParseForm(std::string_view body) {
  // Percent decoding with '+' as a space; a '%' needs two hex digits after it ("%4" or "%zz"
  // fails), and the decoded text must be valid UTF-8.
  auto decode = [](std::string_view part, std::string* out) {
    out->clear();
    for (size_t i = 0; i < part.size(); ++i) {
      const char c = part[i];
      if (c == '+') {
        *out += ' ';
      } else if (c == '%') {
        auto hex = [](char h) {
          if (h >= '0' && h <= '9') return h - '0';
          if (h >= 'a' && h <= 'f') return h - 'a' + 10;
          if (h >= 'A' && h <= 'F') return h - 'A' + 10;
          return -1;
        };
        if (i + 2 >= part.size()) return false;
        const int hi = hex(part[i + 1]), lo = hex(part[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else {
        *out += c;
      }
    }
    return IsValidUtf8(*out);
  };
  Form fields;
  size_t at = 0;
  // An empty body is an empty form. A pair with no '=' fails, so a trailing '&' (an empty last
  // pair) makes the whole body malformed.
  while (at <= body.size() && !body.empty()) {
    size_t end = body.find('&', at);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(at, end - at);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string name, value;
    // Names must be non-empty and distinct: a second "kind" fails emplace and the whole form is
    // refused.
    if (!decode(pair.substr(0, eq), &name) || !decode(pair.substr(eq + 1), &value) ||
        name.empty() || !fields.emplace(std::move(name), std::move(value)).second)
      return std::nullopt;
    at = end + 1;
  }
  return fields;
}

// A decimal number of at most `digits` digits.
bool ParseNumber(const std::string& text, size_t digits, uint64_t* out) {
  // The digit limit bounds the text before parsing, and the overflow check refuses values beyond
  // 64 bits, so "18446744073709551616" with 20 digits fails; leading zeros are allowed, "007"
  // gives 7.
  if (text.empty() || text.size() > digits) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *out = n;
  return true;
}

// The field `name` of a form as such a number.
bool Number(const Form& f, const char* name, size_t digits, uint64_t* out) {
  const auto it = f.find(name);
  return it != f.end() && ParseNumber(it->second, digits, out);
}

bool IsList(ControlKind kind) {
  return kind == ControlKind::ListBox || kind == ControlKind::ComboBox;
}

}  // namespace

// Everything the server and the presenter share. The fields from `m` down are changed only under
// `m`; the ones above are set in Start before the server thread begins and only read after.
struct WebPresenter::State {
  WebPresenterOptions options;
  std::string secret;
  std::string host;    // "127.0.0.1:PORT"
  std::string origin;  // "http://127.0.0.1:PORT"
  std::string url;
  httplib::Server server;
  std::thread thread;

  std::mutex m;
  std::condition_variable changed;
  bool stopping = false;
  // Starts at 1 so a first read with since=0 (or no since) never waits: 1 differs from 0.
  uint64_t version = 1;
  std::vector<DialogSnapshot> dialogs;
  std::vector<TrayIcon> tray;
  std::deque<ShownBalloon> balloons;
  // Counts every balloon ever shown; it numbers balloons and is never lowered.
  uint64_t balloonsShown = 0;
  std::vector<MenuSnapshot> menus;

  // Runs `change` on the state under the lock and wakes the page's waits.
  template <typename F>
  void Change(F change) {
    {
      std::lock_guard<std::mutex> guard(m);
      // `change` runs under the lock, and the version rises even when it changed nothing.
      change();
      ++version;
    }
    // Waiters are woken after the lock is released.
    changed.notify_all();
  }

  // The caller must hold `m`.
  View Copy() const {
    View v;
    v.version = version;
    v.running = !stopping;
    v.dialogs = dialogs;
    v.tray = tray;
    v.balloons = balloons;
    v.menus = menus;
    return v;
  }

  void Log(const std::string& line) const {
    if (options.log)
      options.log(line);
    else
      WindowsLog(line);
  }

  // Setting the flag keeps the server's logger from writing a second line for the same refusal.
  void Refuse(const Request& req, Response& res, int status, const std::string& why) const {
    res.status = status;
    res.set_content(Format("%d refused\n", status), "text/plain; charset=utf-8");
    Log(Format("Web page: refused %s %s (Host [%s], Origin [%s]): %s",
               Printable(req.method, secret), LoggedPath(req.path, secret),
               Printable(req.get_header_value("Host"), secret),
               Printable(req.get_header_value("Origin"), secret), why));
    t_refusalLogged = true;
  }

  // Whether the request may go on: the right Host, the secret, the method
  // its resource takes and, for a POST, the page's Origin and a small body
  // of the page's kind. `*resource` is the path after the secret.
  bool Admit(const Request& req, Response& res, std::string* resource) const {
    if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != host) {
      Refuse(req, res, 403, "the Host is not the page's");
      return false;
    }
    const std::string& path = req.path;
    const size_t end = path.find('/', 1);
    // The path must be "/SECRET/RESOURCE"; "/SECRET" without the second slash is refused.
    if (path.empty() || path[0] != '/' || end == std::string::npos ||
        !SameSecret(std::string_view(path).substr(1, end - 1), secret)) {
      Refuse(req, res, 404, "no secret, or a wrong one");
      return false;
    }
    *resource = path.substr(end + 1);
    const bool act = *resource == "act";
    // Only the page, its script and style, "state", "frame/..." and "act" are known; anything else
    // is refused before the method is checked.
    if (!act && *resource != "" && *resource != "page.js" && *resource != "page.css" &&
        *resource != "state" && resource->rfind("frame/", 0) != 0) {
      Refuse(req, res, 404, "no such resource");
      return false;
    }
    if (req.method != (act ? "POST" : "GET")) {
      Refuse(req, res, 405, act ? "only a POST acts" : "only GET reads");
      return false;
    }
    if (!act) return true;
    // A post must name the page's own origin exactly once, so a form posted from another origin is
    // refused.
    if (req.get_header_value_count("Origin") != 1 || req.get_header_value("Origin") != origin) {
      Refuse(
          req, res, 403,
          req.has_header("Origin") ? "the Origin is not the page's" : "a POST without an Origin");
      return false;
    }
    if (req.has_header("Transfer-Encoding")) {
      Refuse(req, res, 411, "a body without a length");
      return false;
    }
    uint64_t length = 0;
    // A Content-Length of at most nine digits and at most kMaxBody; a missing header parses as
    // empty and is refused too.
    if (!ParseNumber(req.get_header_value("Content-Length"), 9, &length) || length > kMaxBody) {
      Refuse(req, res, 413, "no body, or one too large");
      return false;
    }
    const std::string type = req.get_header_value("Content-Type");
    // The bare form type, or the form type followed by parameters such as a charset.
    if (type != "application/x-www-form-urlencoded" &&
        type.rfind("application/x-www-form-urlencoded;", 0) != 0) {
      Refuse(req, res, 415, "a body that is no form");
      return false;
    }
    return true;
  }

  void Serve(const std::string& resource, const Request& req, Response& res) {
    if (resource.empty()) {
      res.set_content(std::string(web::kPageHtml), "text/html; charset=utf-8");
    } else if (resource == "page.js") {
      res.set_content(std::string(web::kPageJs), "text/javascript; charset=utf-8");
    } else if (resource == "page.css") {
      res.set_content(std::string(web::kPageCss), "text/css; charset=utf-8");
    } else if (resource.rfind("frame/", 0) == 0) {
      ServeFrame(resource.substr(6), req, res);
    } else {
      // A missing "since" counts as 0, so such a read answers at once.
      uint64_t since = 0;
      if (req.has_param("since") && !ParseNumber(req.get_param_value("since"), 19, &since)) {
        Refuse(req, res, 400, "a malformed version");
        return;
      }
      View view;
      {
        std::unique_lock<std::mutex> lock(m);
        // onWait runs only when the read is about to wait, that is, nothing has changed since the
        // page's version.
        if (options.onWait && !stopping && version == since) options.onWait();
        // Waits at most pollSeconds and then answers with the unchanged state, so the page's
        // request never hangs longer; a stopping presenter answers at once with running false.
        changed.wait_for(lock, std::chrono::seconds(options.pollSeconds),
                         [&] { return stopping || version != since; });
        view = Copy();
      }
      res.set_content(StateJson(view), "application/json; charset=utf-8");
    }
  }

  // "WINDOW/CONTROL/PAGE/FILE": a file of the page that the browser control
  // CONTROL of the open dialog WINDOW shows as its page PAGE.
  void ServeFrame(const std::string& path, const Request& req, Response& res) {
    std::vector<std::string> parts;
    // Splits on every slash: "12/1005/3/index.html" gives window 12, control 1005, page 3 and file
    // "index.html"; a file name holding a slash makes more than four parts and is refused.
    for (size_t at = 0;;) {
      const size_t slash = path.find('/', at);
      parts.push_back(path.substr(at, slash == std::string::npos ? slash : slash - at));
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
    uint64_t window = 0, control = 0, page = 0;
    if (parts.size() != 4 || !ParseNumber(parts[0], 20, &window) ||
        !ParseNumber(parts[1], 9, &control) || !ParseNumber(parts[2], 20, &page)) {
      Refuse(req, res, 404, "no such frame");
      return;
    }
    std::shared_ptr<const BrowserView> view;
    {
      std::lock_guard<std::mutex> guard(m);
      // The browser's view is shared, so it is taken under the lock and its files read after; when
      // several snapshots match, the last one wins.
      for (const DialogSnapshot& d : dialogs) {
        const ControlState* c = d.window.local == window && d.visible
                                    ? d.Find(static_cast<int>(control))
                                    : nullptr;
        if (c && c->kind == ControlKind::Browser && c->browser) view = c->browser;
      }
    }
    const std::string* content = nullptr;
    // Only the page number the control shows now is served, so a frame of an earlier page gets a
    // 404.
    if (view && view->page == page && view->files) {
      const auto file = view->files->find(parts[3]);
      if (file != view->files->end()) content = &file->second;
    }
    if (!content) {
      Refuse(req, res, 404, "no such file of a browser's page");
      return;
    }
    const std::string& name = parts[3];
    // By the name's ending only: .js and .css get their types, everything else is served as HTML.
    const char* type = name.ends_with(".js")    ? "text/javascript; charset=utf-8"
                       : name.ends_with(".css") ? "text/css; charset=utf-8"
                                                : "text/html; charset=utf-8";
    // The default headers set in Start are removed first, so these replace them instead of adding
    // a second value.
    for (const char* header :
         {"Content-Security-Policy", "X-Frame-Options", "Cross-Origin-Resource-Policy"})
      res.headers.erase(header);
    // All three %s take the page's origin: scripts and styles only from this server, and framed
    // only by the page.
    res.set_header("Content-Security-Policy", Format(kFramePolicy, origin, origin, origin));
    res.set_header("X-Frame-Options", "SAMEORIGIN");
    // The sandboxed page has no origin: its files are asked for from none.
    res.set_header("Cross-Origin-Resource-Policy", "cross-origin");
    res.set_content(*content, type);
  }

  // What the person did, checked against what the page shows: only open
  // dialogs and tracked menus, their controls and items, are acted on.
  void Act(const Request& req, Response& res) {
    // The body is parsed again in full; a form without "kind" is refused before its kind is looked
    // up.
    const std::optional<Form> form = ParseForm(req.body);
    if (!form || !form->count("kind")) {
      Refuse(req, res, 400, "a malformed body");
      return;
    }
    const Form& f = *form;
    const std::string& kind = f.at("kind");
    // The fields each kind may carry; a field not listed for the kind is refused, except the
    // "field:" ones of a fill.
    static const std::map<std::string, std::set<std::string>> kFields = {
        {"click", {"window", "control"}},
        {"type", {"window", "control", "text"}},
        {"select", {"window", "control", "index", "text"}},
        {"key", {"window", "key"}},
        {"close", {"window"}},
        {"tray", {"window", "icon", "mouse"}},
        {"choose", {"window", "item"}},
        {"dismiss", {"window"}},
        {"fill", {"window", "control", "page"}},
    };
    const auto known = kFields.find(kind);
    if (known == kFields.end()) {
      Refuse(req, res, 400, Format("an unknown kind [%s]", Printable(kind, secret)));
      return;
    }
    for (const auto& [name, value] : f) {
      if (kind == "fill" && name.rfind("field:", 0) == 0) continue;
      if (name != "kind" && !known->second.count(name)) {
        Refuse(req, res, 400,
               Format("a field [%s] that a %s does not take", Printable(name, secret), kind));
        return;
      }
    }
    uint64_t window = 0;
    // Every kind needs a window; 0 is refused as well as a malformed one.
    if (!Number(f, "window", 20, &window) || window == 0) {
      Refuse(req, res, 400, "no window, or a malformed one");
      return;
    }
    std::string why;
    int status = 409;
    uint32_t rc = 0;
    if (kind == "tray")
      rc = ClickTray(f, window, &status, &why);
    else if (kind == "choose" || kind == "dismiss")
      rc = ActOnMenu(f, window, &why);
    else
      rc = ActOnDialog(f, window, &status, &why);
    // A reason from the checks wins over the code: nothing was sent, and the status is 409 unless
    // the check set another.
    if (!why.empty()) {
      Refuse(req, res, status, why);
      return;
    }
    // A non-zero code from the window call is reported as a conflict, the window having gone
    // meanwhile.
    if (rc != 0) {
      Refuse(req, res, 409, Format("the window is gone (error %u)", rc));
      return;
    }
    res.set_content("{\"ok\":true}", "application/json; charset=utf-8");
  }

  // Each of these acts and returns the post's code, or sets `*why` (and
  // `*status`) and changes nothing.
  uint32_t ClickTray(const Form& f, uint64_t window, int* status, std::string* why) {
    // Names the page may post for a mouse action, each mapped to the window message passed on with
    // the click; other names are refused.
    static const std::map<std::string, int64_t> kMice = {{"left", WM_LBUTTONDOWN},
                                                         {"double", WM_LBUTTONDBLCLK},
                                                         {"right", WM_RBUTTONDOWN},
                                                         {"context", WM_CONTEXTMENU}};
    uint64_t id = 0;
    const auto mouse = f.find("mouse");
    if (!Number(f, "icon", 10, &id) || mouse == f.end() || !kMice.count(mouse->second)) {
      *status = 400;
      *why = "a tray click without its icon or mouse";
      return 0;
    }
    std::optional<TrayIcon> clicked;
    {
      std::lock_guard<std::mutex> guard(m);
      // The icon is copied under the lock and clicked after it is released; the last matching icon
      // is used.
      for (const TrayIcon& icon : tray)
        if (icon.owner.local == window && icon.id == id) clicked = icon;
    }
    if (!clicked) {
      *why = Format("no tray icon %u of window %llu", id, window);
      return 0;
    }
    return ClickTrayIcon(*clicked, kMice.at(mouse->second));
  }

  uint32_t ActOnMenu(const Form& f, uint64_t window, std::string* why) {
    std::optional<MenuSnapshot> menu;
    {
      std::lock_guard<std::mutex> guard(m);
      // Several snapshots of the same window may be tracked; the last one shown is used.
      for (const MenuSnapshot& tracked : menus)
        if (tracked.window.local == window) menu = tracked;
    }
    if (!menu) {
      *why = Format("no menu %llu is tracked", window);
      return 0;
    }
    if (f.at("kind") == "dismiss") return DismissMenu(menu->window);
    uint64_t item = 0;
    // Only a non-separator item of the tracked menu can be chosen; a missing or malformed item
    // gets the same reason as an unknown one.
    if (Number(f, "item", 20, &item))
      for (const MenuItem& i : menu->items)
        if (!i.separator && i.id == item) return ChooseMenuItem(menu->window, item);
    *why = "no such item in the menu";
    return 0;
  }

  uint32_t ActOnDialog(const Form& f, uint64_t window, int* status, std::string* why) {
    std::optional<DialogSnapshot> dialog;
    {
      std::lock_guard<std::mutex> guard(m);
      // The dialog is copied out so that its controls can be checked and acted on without holding
      // the lock.
      for (const DialogSnapshot& d : dialogs)
        if (d.window.local == window && d.visible) dialog = d;
    }
    if (!dialog) {
      *why = Format("no open dialog %llu", window);
      return 0;
    }
    const std::string& kind = f.at("kind");
    if (kind == "close") return SendDialogInput(dialog->window, DialogInput::Close());
    if (kind == "fill") return Fill(f, *dialog, status, why);
    if (kind == "key") {
      const auto key = f.find("key");
      if (key == f.end() || (key->second != "enter" && key->second != "escape")) {
        *status = 400;
        *why = "a key that is neither enter nor escape";
        return 0;
      }
      return SendDialogInput(
          dialog->window,
          DialogInput::Key(key->second == "enter" ? DialogKey::Enter : DialogKey::Escape));
    }
    uint64_t id = 0;
    const ControlState* c =
        Number(f, "control", 9, &id) ? dialog->Find(static_cast<int>(id)) : nullptr;
    // A hidden or disabled control takes no input, as an unknown id.
    if (!c || !c->visible || !c->enabled) {
      *why = "no control of the dialog that takes input";
      return 0;
    }
    const auto text = f.find("text");
    if (kind == "click") {
      if (c->kind != ControlKind::Button && c->kind != ControlKind::DefaultButton &&
          c->kind != ControlKind::CheckBox && c->kind != ControlKind::Radio) {
        *why = "a click on a control that takes none";
        return 0;
      }
      return SendDialogInput(dialog->window, DialogInput::Click(c->id));
    }
    if (kind == "type") {
      if ((c->kind != ControlKind::Edit && c->kind != ControlKind::Password) || c->readOnly ||
          text == f.end()) {
        *why = "typing where nothing can be typed";
        return 0;
      }
      return SendDialogInput(dialog->window, DialogInput::Type(c->id, text->second));
    }
    // A selection: by index, or by the entry's whole text.
    uint64_t index = 0;
    // By index only when no text is sent and the index is within the items; by text only when no
    // index field is there at all, so a malformed index refuses the selection. With items "Red"
    // and "Green", text "Green" stops the loop at index 1.
    bool found = false;
    if (Number(f, "index", 9, &index)) {
      found = text == f.end() && index < c->items.size();
    } else if (text != f.end() && !f.count("index")) {
      for (size_t i = 0; i < c->items.size() && !found; ++i) {
        found = c->items[i] == text->second;
        index = i;
      }
    }
    // The kind is checked after the entry, so both failures give the same reason.
    if (!IsList(c->kind) || !found) {
      *why = "no such entry in a list";
      return 0;
    }
    return SendDialogInput(dialog->window, DialogInput::Select(c->id, static_cast<int>(index)));
  }

  // The fields ("field:ID") a person filled in on the page that a browser
  // control of the dialog shows now.
  uint32_t Fill(const Form& f, const DialogSnapshot& dialog, int* status, std::string* why) {
    uint64_t id = 0, page = 0;
    const ControlState* c =
        Number(f, "control", 9, &id) ? dialog.Find(static_cast<int>(id)) : nullptr;
    // The page posted must be the page the control shows now; a post from a page since replaced is
    // refused.
    if (!c || c->kind != ControlKind::Browser || !c->visible || !c->enabled || !c->browser ||
        !Number(f, "page", 20, &page) || page != c->browser->page) {
      *why = "no page of a browser control shown now";
      return 0;
    }
    std::vector<std::pair<std::string, std::string>> fields;
    // The form is a sorted map, so the fields are passed on in the order of their names;
    // "field:email" passes as "email".
    for (const auto& [name, value] : f) {
      if (name.rfind("field:", 0) != 0) continue;
      const std::string field = name.substr(6);
      // One to 64 characters of letters, digits, '_' and '-'.
      const bool plain = !field.empty() && field.size() <= 64 &&
                         std::all_of(field.begin(), field.end(), [](char ch) {
                           return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' ||
                                  ch == '-';
                         });
      // Checked before each addition, so at most kMaxFields fields pass and the next one refuses
      // the whole post.
      if (!plain || fields.size() == kMaxFields) {
        *status = 400;
        *why = "a malformed field, or too many";
        return 0;
      }
      fields.emplace_back(field, value);
    }
    return SendDialogInput(dialog.window,
                           DialogInput::Fill(c->id, page, std::move(fields)));
  }
};

WebPresenterOptions WebPresenterOptions::FromEnvironment() {
  WebPresenterOptions options;
  // Only the exact value "0" turns off opening a browser; any other value, or none, leaves the
  // default.
  const char* open = std::getenv("TARVEX_WEB_OPEN");
  if (open && std::string_view(open) == "0") options.openBrowser = false;
  return options;
}

std::shared_ptr<WebPresenter> WebPresenter::Start(WebPresenterOptions options, std::string* error) {
  unsigned char bytes[kSecretBytes];
  if (!RandomBytes(bytes, sizeof bytes)) {
    *error = "the web page has no random secret: neither getrandom nor /dev/urandom answered";
    return nullptr;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string secret;
  for (unsigned char b : bytes) {
    secret += kHex[b >> 4];
    secret += kHex[b & 15];
  }

  // The presenter is created before the server so the handlers can hold a pointer to its State,
  // which lives as long as the presenter.
  std::shared_ptr<WebPresenter> presenter(new WebPresenter);
  presenter->state_ = std::make_unique<State>();
  State& s = *presenter->state_;
  s.options = std::move(options);
  // A wait of less than a second would make the page poll in a tight loop, so at least one second
  // is kept.
  if (s.options.pollSeconds < 1) s.options.pollSeconds = 1;
  s.secret = std::move(secret);

  httplib::Server& server = s.server;
  server.set_default_headers({
      {"Content-Security-Policy", kContentSecurityPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  });
  // The server itself refuses bodies over kMaxBody, whatever Content-Length says; such refusals
  // are logged by the logger below.
  server.set_payload_max_length(kMaxBody);
  // An idle connection of the browser holds a worker; a short wait lets
  // the server end soon after the presenter.
  server.set_keep_alive_timeout(1);
  State* state = &s;
  // Every request is checked here first. A refused one ends here, a GET is answered here, and only
  // an admitted POST goes on to the route below.
  server.set_pre_routing_handler([state](const Request& req, Response& res) {
    // Cleared per request, because worker threads answer one request after another.
    t_refusalLogged = false;
    std::string resource;
    if (!state->Admit(req, res, &resource)) return httplib::Server::HandlerResponse::Handled;
    if (req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
    state->Serve(resource, req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // Admitted above: the body is read by now.
  server.Post(".*", [state](const Request& req, Response& res) { state->Act(req, res); });
  server.set_logger([state](const Request& req, const Response& res) {
    // Logs refusals the handlers did not log themselves, then clears the flag for the thread's
    // next request.
    if (res.status >= 400 && !t_refusalLogged)
      state->Log(Format("Web page: the HTTP layer refused %s %s (status %d)",
                        Printable(req.method, state->secret), LoggedPath(req.path, state->secret),
                        res.status));
    t_refusalLogged = false;
  });

  // Loopback only, on a port the system picks; the host, origin and address are known only after
  // this.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    *error = "the web page found no port to listen on at 127.0.0.1";
    return nullptr;
  }
  s.host = Format("127.0.0.1:%d", port);
  s.origin = "http://" + s.host;
  s.url = s.origin + "/" + s.secret + "/";
  // The thread is started only after the address fields are set, as the handlers read them without
  // the lock.
  s.thread = std::thread([state] { state->server.listen_after_bind(); });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every millisecond for up to ten seconds; on failure the server is stopped and the thread
  // joined before the presenter is dropped.
  while (!server.is_running() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server.is_running()) {
    server.stop();
    s.thread.join();
    *error = "the web page's server did not start";
    return nullptr;
  }

  if (s.options.announce) {
    s.options.announce(s.url);
  } else {
    std::fprintf(stderr, "Tarvex: open %s in your browser\n", s.url.c_str());
    std::fflush(stderr);
  }
  if (s.options.openBrowser) {
    const int opened = OpenWithDesktop(s.url);
    // A result of 32 or below is taken as failure; the address was already announced, so the
    // person can still open it.
    if (opened <= 32)
      s.Log(
          Format("Web page: the browser could not be opened (error %d); open the address by "
                 "hand",
                 opened));
  }
  return presenter;
}

// A presenter whose State was never made has nothing to stop.
WebPresenter::~WebPresenter() {
  if (!state_) return;
  // Setting stopping through Change wakes any waiting read, which then answers with running false
  // before the server stops.
  state_->Change([&] { state_->stopping = true; });
  state_->server.stop();
  // The server thread's handlers use the State, so it is joined before the State is destroyed.
  if (state_->thread.joinable()) state_->thread.join();
}

std::string WebPresenter::Url() const {
  return state_->url;
}

void WebPresenter::DialogShown(const DialogSnapshot& dialog) {
  state_->Change([&] {
    // A dialog shown again is removed and put last, so among modal dialogs it is listed as the one
    // on top.
    std::erase_if(state_->dialogs,
                  [&](const DialogSnapshot& d) { return d.window == dialog.window; });
    state_->dialogs.push_back(dialog);
  });
}

// Only replaces a dialog already shown; a snapshot of an unknown window is dropped, though the
// version still rises.
void WebPresenter::DialogChanged(const DialogSnapshot& dialog) {
  state_->Change([&] {
    for (DialogSnapshot& d : state_->dialogs)
      if (d.window == dialog.window) d = dialog;
  });
}

void WebPresenter::DialogClosed(const HWND& dialog) {
  state_->Change([&] {
    std::erase_if(state_->dialogs, [&](const DialogSnapshot& d) { return d.window == dialog; });
  });
}

void WebPresenter::TrayChanged(const std::vector<TrayIcon>& icons) {
  // The whole list is replaced; icons not in `icons` disappear from the page.
  state_->Change([&] { state_->tray = icons; });
}

void WebPresenter::Balloon(const BalloonRecord& balloon) {
  state_->Change([&] {
    // Numbering starts at 1, and the deque keeps the newest kBalloonsKept.
    state_->balloons.push_back(ShownBalloon{++state_->balloonsShown, balloon});
    while (state_->balloons.size() > kBalloonsKept) state_->balloons.pop_front();
  });
}

void WebPresenter::MenuShown(const MenuSnapshot& menu) {
  // Appended even when the window is tracked already; ActOnMenu then uses the last snapshot.
  state_->Change([&] { state_->menus.push_back(menu); });
}

void WebPresenter::MenuClosed(const HWND& menu) {
  state_->Change([&] {
    // Removes every snapshot of that window.
    std::erase_if(state_->menus, [&](const MenuSnapshot& m) { return m.window == menu; });
  });
}

}  // namespace tarvex
