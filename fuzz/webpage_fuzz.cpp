// The web presenter's requests (WebPresenter): each input is one raw HTTP
// request (or several, one after another on the connection), sent as it is
// over a TCP connection to the presenter's port, so the HTTP layer's own
// reader takes it first. One presenter serves the whole run, showing a
// modeless dialog (a text, a check box, two radios, edits, a list, a combo
// box, a disabled and a hidden button, a browser control with a page of its
// own, OK and Cancel), a tray icon with a balloon, and a menu of the icon
// being tracked. A program thread owns them all and pumps their messages,
// so what the page sends reaches them as a person's input would.
//
// What the fuzzer cannot guess is written as a marker, replaced before the
// bytes are sent:
//   \x01S  the secret              \x01W  the dialog's window
//   \x01H  127.0.0.1:PORT          \x01T  the tray icon's window
//   \x01O  http://127.0.0.1:PORT   \x01M  the window of the menu tracked
//   \x01V  the state's version (a request for the state that waits)
//   \x01L  the number of bytes after the first blank line that follows it
//          (a Content-Length that stays right while the body changes)
// The browser control is control 60 and shows its page 1 ("form.html",
// "form.js", "form.css", the form's fields "name" and "flag"); the tray
// icon is icon 5; the menu's items 40, 41 and 42 around a separator.
//
// Before each input the dialog is put back as it was shown, the menu is
// opened again when an input ended it, and the program thread has handled
// everything. What the presenter forwarded is counted where it lands: the
// dialog's commands, the browser's completed documents, the icon's
// callbacks, the menus ended. Whatever the bytes, the server answers with
// well-formed replies (a status line, headers, a body of its length) and
// ends the connection, and:
//  - no answer is 2xx unless the bytes sent hold the secret and the page's
//    Host; nothing is forwarded unless they hold the page's Origin;
//  - no more is forwarded than the acts answered {"ok":true}, and what is
//    not forwarded leaves the state as it was (its version apart, which a
//    waiting request for the state moves);
//  - every 2xx answer carries exactly one Content-Security-Policy, the
//    page's or (for a browser's page) the frame's, and "nosniff"; no answer
//    carries an Access-Control-* header;
//  - every JSON answer parses strictly and holds no character HTML gives a
//    meaning to; a state holds what the page reads;
//  - every answer of 400 or more is logged, and no log line holds the
//    secret (in either case: the hex of upper case gives it away as well);
//  - after the input, a proper request for the state is answered 200.
// A request for the state that would wait wakes at once: the presenter's
// onWait asks the program thread to tell it of the tray again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/win/Dialog.h"
#include "platform/win/Presenter.h"
#include "platform/win/Tray.h"
#include "platform/win/WebBrowser.h"
#include "platform/win/WebPresenter.h"
#include "platform/win/Window.h"

namespace tarvex {
namespace {

using fuzz::Check;

constexpr auto kBound = std::chrono::seconds(10);

enum : int {
  kText = 10,
  kCheck = 11,
  kEdit = 12,
  kFixedEdit = 13,
  kList = 14,
  kCombo = 15,
  kDisabled = 16,
  kHidden = 17,
  kRadioA = 18,
  kRadioB = 19,
  kPassword = 20,
  kBrowser = 60,
};
constexpr uint32_t kIconId = 5;

// The program thread's own messages, to the tray icon's window.
constexpr uint32_t kTrayMessage = WM_APP + 1;
constexpr uint32_t kBarrier = WM_APP + 2;  // wParam: its number
constexpr uint32_t kPrepare = WM_APP + 3;
constexpr uint32_t kTouch = WM_APP + 4;
constexpr uint32_t kStop = WM_APP + 5;

const char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; frame-src 'self'; form-action 'none'; frame-ancestors 'none'; "
    "base-uri 'none'";

// What the presenter forwarded, counted where it landed.
struct Effects {
  uint64_t commands = 0, documents = 0, clicks = 0, menus = 0;
  uint64_t Total() const { return commands + documents + clicks + menus; }
  std::string Describe() const {
    return "commands " + std::to_string(commands) + ", documents " + std::to_string(documents) +
           ", tray clicks " + std::to_string(clicks) + ", menus ended " + std::to_string(menus);
  }
};

struct Reply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  size_t Count(const std::string& name) const { return headers.count(name); }
  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The replies in `bytes`, one after another; `*error` says where they are
// malformed. A reply to HEAD has its length but no body: a reply whose body
// would begin with the next status line, or is missing at the end, has none.
// The last reply may be cut when the server reset the connection.
bool ParseReplies(std::string_view bytes, bool reset, std::vector<Reply>* out,
                  std::string* error) {
  size_t at = 0;
  while (at < bytes.size()) {
    Reply reply;
    const size_t lineEnd = bytes.find("\r\n", at);
    if (lineEnd == std::string_view::npos) {
      if (reset) return true;
      *error = "a status line without its end";
      return false;
    }
    const std::string_view line = bytes.substr(at, lineEnd - at);
    const std::string_view version = line.substr(0, 9);
    if (line.size() < 12 || (version != "HTTP/1.1 " && version != "HTTP/1.0 ") ||
        (line.size() > 12 && line[12] != ' ')) {
      *error = "a malformed status line [" + std::string(line) + "]";
      return false;
    }
    for (size_t i = 9; i < 12; ++i) {
      if (line[i] < '0' || line[i] > '9') {
        *error = "a status that is no number [" + std::string(line) + "]";
        return false;
      }
      reply.status = reply.status * 10 + (line[i] - '0');
    }
    if (reply.status < 100 || reply.status > 599) {
      *error = "a status out of range [" + std::string(line) + "]";
      return false;
    }
    at = lineEnd + 2;
    for (;;) {
      const size_t end = bytes.find("\r\n", at);
      if (end == std::string_view::npos) {
        if (reset) return true;
        *error = "headers without their end";
        return false;
      }
      const std::string_view header = bytes.substr(at, end - at);
      at = end + 2;
      if (header.empty()) break;
      const size_t colon = header.find(": ");
      if (colon == 0 || colon == std::string_view::npos) {
        *error = "a malformed header [" + std::string(header) + "]";
        return false;
      }
      reply.headers.emplace(Lower(std::string(header.substr(0, colon))),
                            std::string(header.substr(colon + 2)));
    }
    if (reply.status >= 200 && reply.Count("content-length") != 1) {
      *error = "a reply without one length, status " + std::to_string(reply.status);
      return false;
    }
    if (reply.status >= 200) {
      const std::string length = reply.Header("content-length");
      size_t n = 0;
      for (char c : length) {
        if (c < '0' || c > '9' || n > (1u << 24)) {
          *error = "a malformed length [" + length + "]";
          return false;
        }
        n = n * 10 + static_cast<size_t>(c - '0');
      }
      const std::string_view rest = bytes.substr(at);
      if (rest.substr(0, 7) == "HTTP/1." || rest.empty()) n = 0;
      if (rest.size() < n) {
        if (reset) return true;
        *error = "a body shorter than its length";
        return false;
      }
      reply.body = std::string(rest.substr(0, n));
      at += n;
    }
    out->push_back(std::move(reply));
  }
  return true;
}

bool ParseStrictJson(const std::string& text, Json::Value* value, std::string* errors) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), value, errors);
}

// What the page reads of a state.
void CheckState(const Json::Value& s, const std::string& text) {
  Check(s.isObject() && s["version"].isUInt64() && s["running"].isBool() &&
            s["tray"].isArray() && s["balloons"].isArray() && s["menus"].isArray() &&
            s["dialogs"].isArray(),
        "a state holds its version, tray, balloons, menus and dialogs", text);
  for (const Json::Value& d : s["dialogs"]) {
    Check(d["window"].isString() && d["controls"].isArray() && d["title"].isString(),
          "a dialog of the state holds its window, title and controls", text);
    for (const Json::Value& c : d["controls"])
      Check(c["id"].isInt() && c["kind"].isString() && c["text"].isString() &&
                c["items"].isArray(),
            "a control of the state holds its id, kind, text and entries", text);
  }
}

// The HTTP layer takes a connection whose sending side is closed for one
// that is gone, and drops its answer (even to a request it acted on), and
// it drops what it read beyond a request when it waits for the next one; so
// the connection stays open until the server ends it, and once the server
// answered or stays quiet it is nudged, by turns, with a request of our own that asks
// it to end and with a filler of the longest body it takes and a line it
// cannot read (should it wait for a body longer than what came).
const char kClosing[] = "GET / HTTP/1.1\r\nConnection: close\r\n\r\n";
std::string Filler() {
  return std::string(8192, 'x') + "\r\n\r\n";
}
constexpr auto kQuiet = std::chrono::milliseconds(5);

// Whether `answer` ends with a whole reply (what follows the server reads
// only when more comes).
bool Answered(std::string_view answer) {
  std::vector<Reply> replies;
  std::string error;
  return ParseReplies(answer, false, &replies, &error) && !replies.empty() &&
         replies.back().status >= 200;
}

// Writes `request` to a new connection to `port` and reads until the server
// ends the connection (false when it does not within the bound); the
// nudges sent are added to `*request`. `*reset`: the server reset the
// connection.
bool Exchange(int port, std::string* request, std::string* answer, bool* reset) {
  answer->clear();
  *reset = false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Check(fd >= 0, "a socket is made");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Ended with a reset once read to its end, so that neither side keeps
  // the connection waiting: a run makes hundreds of thousands of them.
  const linger abortive{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  // Without blocking: libFuzzer's timer interrupts what blocks.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int error = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  if (error == EINPROGRESS || error == EINTR) {
    pollfd p{fd, POLLOUT, 0};
    while (poll(&p, 1, static_cast<int>(kBound / std::chrono::milliseconds(1))) < 0 &&
           errno == EINTR) {
    }
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error == 0 && !(p.revents & POLLOUT)) error = ETIMEDOUT;
  }
  Check(error == 0, "the presenter takes a connection", std::strerror(error));
  const auto start = std::chrono::steady_clock::now();
  auto heard = start;
  size_t sent = 0;
  int nudges = 0;
  size_t answered = 0;
  bool ended = false;
  while (!ended) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start > kBound) break;
    const bool writing = sent < request->size();
    if (!writing && (now - heard > kQuiet || (answer->size() > answered && Answered(*answer)))) {
      *request += nudges++ % 2 == 0 ? std::string(kClosing) : Filler();
      heard = now;
      answered = answer->size();
      continue;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 1) < 0 && errno != EINTR) break;
    if (writing && (p.revents & POLLOUT)) {
      const ssize_t n = send(fd, request->data() + sent, request->size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        heard = std::chrono::steady_clock::now();
      } else if (errno != EAGAIN && errno != EINTR) {
        request->resize(sent);  // the server took no more
      }
    }
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
      char buffer[16384];
      for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          answer->append(buffer, static_cast<size_t>(n));
          heard = std::chrono::steady_clock::now();
          continue;
        }
        if (n == 0) {
          ended = true;
        } else if (errno == ECONNRESET || errno == EPIPE) {
          *reset = ended = true;
        } else if (errno != EAGAIN && errno != EINTR) {
          ended = true;
        }
        break;
      }
    }
  }
  close(fd);
  return ended;
}

// The dialog: every command it hears, and every document its browser
// completed, is counted; it ends never.
class Box : public Dialog {
 public:
  explicit Box(std::atomic<uint64_t>* commands, std::atomic<uint64_t>* documents)
      : Dialog(Template()), commands_(commands) {
    browser_.onDocumentComplete = [documents](const std::string&) { ++*documents; };
  }

  // Puts back what a person's input changed; whether there was any.
  bool Reset() {
    const size_t before = Changes();
    for (int id : {kEdit, kPassword})
      if (!GetItemText(id).empty()) SetItemText(id, "");
    for (int id : {kList, kCombo})
      if (ListGetCurSel(id) != -1) ListSetCurSel(id, -1);
    for (int id : {kCheck, kRadioA, kRadioB})
      if (IsItemChecked(id)) CheckItem(id, false);
    return Changes() != before;
  }

 protected:
  bool OnInitDialog() override {
    for (const char* entry : {"Alpha", "beta", "gamma <&>"}) {
      ListAdd(kList, entry);
      ListAdd(kCombo, entry);
    }
    browser_.Navigate("http://fuzz.example/form");
    return true;
  }
  void OnCommand(int, int) override { ++*commands_; }

 private:
  size_t Changes() const { return static_cast<size_t>(Snapshot().version); }
  static DialogTemplate Template() {
    DialogTemplate t{900, "Question", 220, 160, "MS Shell Dlg 8", {}};
    t.controls = {
        {kText, ControlKind::Static, "Text", 5, 5, 190, 10, 0},
        {kCheck, ControlKind::CheckBox, "Check", 5, 20, 100, 10, 0},
        {kRadioA, ControlKind::Radio, "A", 110, 20, 40, 10, kGroupStart},
        {kRadioB, ControlKind::Radio, "B", 150, 20, 40, 10, 0},
        {kEdit, ControlKind::Edit, "", 5, 35, 100, 12, 0},
        {kFixedEdit, ControlKind::Edit, "fixed", 110, 35, 80, 12, kReadOnly},
        {kPassword, ControlKind::Password, "", 5, 135, 100, 12, 0},
        {kList, ControlKind::ListBox, "", 5, 50, 80, 30, 0},
        {kCombo, ControlKind::ComboBox, "", 110, 50, 80, 12, 0},
        {kBrowser, ControlKind::Browser, "", 5, 82, 190, 16, 0},
        {kDisabled, ControlKind::Button, "Disabled", 5, 100, 40, 14, ::tarvex::kDisabled},
        {kHidden, ControlKind::Button, "Hidden", 50, 100, 40, 14, ::tarvex::kHidden},
        {IDOK, ControlKind::DefaultButton, "OK", 100, 100, 40, 14, 0},
        {IDCANCEL, ControlKind::Button, "Cancel", 150, 100, 40, 14, 0},
    };
    return t;
  }

  std::atomic<uint64_t>* commands_;
  WebBrowser browser_{*this, kBrowser};
};

class World {
 public:
  static World& Get() {
    // Made once, never freed: stopped at the process's end, before the
    // platform's own objects go.
    static World* world = [] {
      auto* w = new World;
      w->Start();
      std::atexit([] { Get().Stop(); });
      return w;
    }();
    return *world;
  }

  void Start() {
    SetIconResources({{1, "Tarvex", "#2f8f5b"}});
    auto pages = std::make_shared<ScriptedPageProvider>();
    WebPage page = WebPage::Form({{"name", ""}, {"flag", ""}});
    page.entry = "form.html";
    page.files = std::make_shared<const std::map<std::string, std::string>>(
        std::map<std::string, std::string>{
            {"form.html", "<html><head><script src=\"form.js\"></script></head></html>"},
            {"form.js", "document.title = 'form';"},
            {"form.css", "body { margin: 0 }"}});
    page.query = "name=a%26b";
    pages->Pages("/form", {page});
    SetPageProvider(pages);

    WebPresenterOptions options;
    options.openBrowser = false;
    options.pollSeconds = 1;
    options.announce = [](const std::string&) {};
    options.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(m_);
      log_.push_back(line);
    };
    // Under the presenter's lock: a post, which waits for nothing.
    options.onWait = [this] { PostMessage(HWND{owner_.load(), {}}, kTouch, 0, 0); };
    std::string error;
    presenter_ = WebPresenter::Start(options, &error);
    Check(presenter_ != nullptr, "the presenter starts", error);
    SetPresenter(presenter_);
    const std::string url = presenter_->Url();  // http://127.0.0.1:PORT/SECRET/
    const size_t colon = url.find(':', 5), slash = url.find('/', colon);
    port_ = std::stoi(url.substr(colon + 1, slash - colon - 1));
    secret_ = url.substr(slash + 1, url.size() - slash - 2);
    host_ = url.substr(7, slash - 7);
    origin_ = "http://" + host_;

    std::promise<void> ready;
    program_ = std::thread([this, &ready] { Run(&ready); });
    ready.get_future().wait();
    Prepare();
  }

  void Stop() {
    PostMessage(HWND{owner_.load(), {}}, kStop, 0, 0);
    if (program_.joinable()) program_.join();
    SetPresenter(nullptr);
    presenter_.reset();
  }

  // The dialog as shown, the menu open, everything handled; whether that
  // changed anything.
  bool Prepare() {
    prepared_ = false;
    PostMessage(HWND{owner_.load(), {}}, kPrepare, 0, 0);
    Settle();
    return prepared_;
  }

  // Everything posted to the program thread so far handled, and what that
  // posted in turn.
  void Settle() {
    for (int round = 0; round < 2; ++round) {
      uint64_t number = 0;
      {
        std::lock_guard<std::mutex> guard(m_);
        number = ++barrier_;
      }
      Check(PostMessage(HWND{owner_.load(), {}}, kBarrier, number, 0) == 0,
            "the program thread takes a message");
      std::unique_lock<std::mutex> lock(m_);
      Check(reached_.wait_for(lock, kBound, [&] { return passed_ >= number; }),
            "the program thread handles its messages");
    }
  }

  Effects Count() const {
    return Effects{commands_.load(), documents_.load(), clicks_.load(), menus_.load()};
  }

  // The state, as the page reads it without waiting.
  Json::Value State() {
    std::string answer;
    bool reset = false;
    std::string request =
        "GET /" + secret_ + "/state HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n";
    Check(Exchange(port_, &request, &answer, &reset), "the server answers a request for the state");
    std::vector<Reply> replies;
    std::string error;
    Check(ParseReplies(answer, false, &replies, &error) && replies.size() == 1 &&
              replies[0].status == 200,
          "a proper request for the state is answered 200", error + "\n" + answer);
    Json::Value state;
    Check(ParseStrictJson(replies[0].body, &state, &error), "the state is JSON",
          error + "\n" + replies[0].body);
    CheckState(state, replies[0].body);
    return state;
  }

  std::vector<std::string> TakeLog() {
    std::lock_guard<std::mutex> guard(m_);
    return std::exchange(log_, {});
  }

  int port() const { return port_; }
  const std::string& secret() const { return secret_; }
  const std::string& host() const { return host_; }
  const std::string& origin() const { return origin_; }
  uint64_t dialog() const { return dialog_.load(); }
  uint64_t owner() const { return owner_.load(); }

 private:
  void Run(std::promise<void>* ready) {
    const HWND owner = CreateLocalWindow("tray", [this](const HWND& w, uint32_t m, uint64_t wp,
                                                        int64_t lp) {
      return Proc(w, m, wp, lp);
    });
    owner_ = owner.local;
    NOTIFYICONDATA icon;
    icon.owner = owner;
    icon.id = kIconId;
    icon.flags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    icon.callbackMessage = kTrayMessage;
    icon.icon = LoadIcon(1);
    icon.tip = "Tarvex: up to date";
    icon.infoTitle = "Tarvex";
    icon.info = "Your bookmarks are up to date.";
    icon.infoFlags = NIIF_INFO;
    Shell_NotifyIcon(NIM_ADD, icon);
    Box box(&commands_, &documents_);
    box_ = &box;
    box.Create();
    box.ShowWindow();
    dialog_ = box.window().local;
    ready->set_value();
    MSG msg;
    while (GetMessage(&msg) > 0) DispatchMessage(msg);
    box_ = nullptr;
    box.DestroyWindow();
    Shell_NotifyIcon(NIM_DELETE, icon);
    DestroyWindow(owner);
  }

  int64_t Proc(const HWND& window, uint32_t message, uint64_t wParam, int64_t) {
    switch (message) {
      case kTrayMessage:
        ++clicks_;
        break;
      case kBarrier: {
        std::lock_guard<std::mutex> guard(m_);
        passed_ = wParam;
        reached_.notify_all();
        break;
      }
      case kTouch:
        CurrentPresenter()->TrayChanged(TrayIcons());
        break;
      case kStop:
        PostQuitMessage(0);
        break;
      case kPrepare:
        if (box_ && box_->Reset()) prepared_ = true;
        if (!menuOpen_) {
          prepared_ = true;
          // Open until a person chooses or dismisses it; what comes
          // meanwhile is handled in its loop.
          menuOpen_ = true;
          HMENU menu = CreatePopupMenu();
          AppendMenu(menu, MF_STRING, 40, "Sync now");
          AppendMenu(menu, MF_STRING, 41, "Settings <&>");
          AppendMenu(menu, MF_SEPARATOR, 0, "");
          AppendMenu(menu, MF_STRING, 42, "Exit");
          TrackPopupMenu(menu, 0, 0, 0, window);
          DestroyMenu(menu);
          ++menus_;
          menuOpen_ = false;
        }
        break;
      default:
        break;
    }
    return 0;
  }

  std::shared_ptr<WebPresenter> presenter_;
  int port_ = 0;
  std::string secret_, host_, origin_;
  std::thread program_;
  std::atomic<uint64_t> owner_{0}, dialog_{0};
  Box* box_ = nullptr;     // the program thread's
  bool menuOpen_ = false;  // the program thread's
  std::atomic<bool> prepared_{false};
  std::atomic<uint64_t> commands_{0}, documents_{0}, clicks_{0}, menus_{0};
  std::mutex m_;
  std::condition_variable reached_;
  uint64_t barrier_ = 0, passed_ = 0;
  std::vector<std::string> log_;
};

void ReplaceAll(std::string& text, std::string_view marker, const std::string& value) {
  for (size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size()))
    text.replace(at, marker.size(), value);
}

// The input with its markers replaced.
std::string Substitute(std::string_view input, World& world, const Json::Value& state) {
  std::string bytes(input);
  const Json::Value& menus = state["menus"];
  ReplaceAll(bytes, "\x01S", world.secret());
  ReplaceAll(bytes, "\x01O", world.origin());
  ReplaceAll(bytes, "\x01H", world.host());
  ReplaceAll(bytes, "\x01W", std::to_string(world.dialog()));
  ReplaceAll(bytes, "\x01T", std::to_string(world.owner()));
  ReplaceAll(bytes, "\x01M", menus.empty() ? std::string() : menus[0]["window"].asString());
  ReplaceAll(bytes, "\x01V", state["version"].asString());
  // From the last to the first, so that each counts the bytes as sent.
  std::vector<size_t> lengths;
  for (size_t at = bytes.find("\x01L"); at != std::string::npos; at = bytes.find("\x01L", at + 2))
    lengths.push_back(at);
  for (auto at = lengths.rbegin(); at != lengths.rend(); ++at) {
    const size_t blank = bytes.find("\r\n\r\n", *at);
    const size_t body = blank == std::string::npos ? bytes.size() : blank + 4;
    bytes.replace(*at, 2, std::to_string(bytes.size() - body));
  }
  return bytes;
}

// A state as the page compares it: without its version.
Json::Value Unversioned(Json::Value state) {
  state.removeMember("version");
  return state;
}

}  // namespace

int TestOne(const uint8_t* data, size_t size) {
  World& world = World::Get();
  // The state the last input left, unless making ready changed it.
  static Json::Value last;
  const Json::Value before = world.Prepare() || last.isNull() ? world.State() : last;
  const Effects was = world.Count();
  world.TakeLog();

  std::string sent = Substitute(fuzz::Bytes(data, size), world, before);
  std::string answer;
  bool reset = false;
  Check(Exchange(world.port(), &sent, &answer, &reset), "the server ends the connection",
        "sent:\n" + sent + "\nanswered:\n" + answer);
  world.Settle();
  const Effects now = world.Count();
  const std::vector<std::string> log = world.TakeLog();
  const Json::Value after = world.State();
  last = after;

  std::vector<Reply> replies;
  std::string error;
  Check(ParseReplies(answer, reset, &replies, &error), "the server's replies are well formed",
        error + "\nsent:\n" + sent + "\nanswered:\n" + answer);
  const std::string detail = "sent:\n" + sent + "\nanswered:\n" + answer;

  const std::string framePolicy = "default-src 'none'; script-src " + world.origin() +
                                  "; style-src " + world.origin() +
                                  "; img-src data:; form-action 'none'; frame-ancestors " +
                                  world.origin() +
                                  "; base-uri 'none'; sandbox allow-scripts allow-forms "
                                  "allow-popups allow-popups-to-escape-sandbox";
  size_t successes = 0, acts = 0, refusals = 0;
  for (const Reply& r : replies) {
    for (const auto& [name, value] : r.headers)
      Check(name.rfind("access-control-", 0) != 0, "no answer carries a CORS header",
            name + ": " + value + "\n" + detail);
    if (r.status >= 400) ++refusals;
    if (r.status >= 200 && r.status < 300) {
      ++successes;
      Check(r.Count("content-security-policy") == 1 &&
                (r.Header("content-security-policy") == kPagePolicy ||
                 r.Header("content-security-policy") == framePolicy),
            "a 2xx answer carries the page's policy or the frame's, once", detail);
      Check(r.Header("x-content-type-options") == "nosniff", "a 2xx answer says nosniff", detail);
      if (r.body == "{\"ok\":true}") ++acts;
    }
    if (r.Header("content-type").rfind("application/json", 0) == 0 && !r.body.empty()) {
      Json::Value value;
      Check(ParseStrictJson(r.body, &value, &error), "a JSON answer parses", error + "\n" + detail);
      Check(r.body.find_first_of("<>&'") == std::string::npos &&
                r.body.find("\xE2\x80\xA8") == std::string::npos &&
                r.body.find("\xE2\x80\xA9") == std::string::npos,
            "a JSON answer holds no character HTML or a script gives a meaning to", detail);
      if (value.isObject() && value.isMember("dialogs")) CheckState(value, r.body);
    }
  }

  const bool secret = sent.find(world.secret()) != std::string::npos;
  const bool host = sent.find(world.host()) != std::string::npos;
  const bool origin = sent.find(world.origin()) != std::string::npos;
  const uint64_t forwarded = now.Total() - was.Total();
  const Effects delta{now.commands - was.commands, now.documents - was.documents,
                      now.clicks - was.clicks, now.menus - was.menus};
  Check(secret || successes == 0, "without the secret nothing is answered 2xx", detail);
  Check(host || successes == 0, "without the page's Host nothing is answered 2xx", detail);
  Check(origin || forwarded == 0, "without the page's Origin nothing is forwarded",
        delta.Describe() + "\n" + detail);
  Check(forwarded <= acts, "nothing is forwarded but the acts answered ok",
        delta.Describe() + ", acts answered ok " + std::to_string(acts) + "\n" + detail);
  Check(forwarded > 0 || Unversioned(before) == Unversioned(after),
        "what is not forwarded leaves the state as it was",
        "before:\n" + before.toStyledString() + "after:\n" + after.toStyledString() + detail);

  Check(log.size() >= refusals, "every refusal is logged",
        std::to_string(refusals) + " refusals, " + std::to_string(log.size()) + " lines\n" +
            detail);
  for (const std::string& line : log)
    Check(Lower(line).find(world.secret()) == std::string::npos,
          "no log line holds the secret, in either case", line + "\n" + detail);
  return 0;
}

}  // namespace tarvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tarvex::TestOne(data, size);
}
