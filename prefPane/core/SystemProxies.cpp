#include "prefPane/core/SystemProxies.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/mac/System.h"
#include "prefPane/core/PaneScripts.h"

namespace tarvex::pane {

namespace {

struct Proxy {
  std::string host;
  std::optional<int> port;
};

// "scheme://user:password@host:port/path" → host and port.
std::optional<Proxy> ParseProxy(std::string text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  text.erase(0, first);
  if (size_t scheme = text.find("://"); scheme != std::string::npos) text.erase(0, scheme + 3);
  if (size_t path = text.find_first_of("/?#"); path != std::string::npos) text.erase(path);
  if (size_t at = text.rfind('@'); at != std::string::npos) text.erase(0, at + 1);
  Proxy proxy;
  std::string portText;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    proxy.host = text.substr(0, close + 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      portText = text.substr(close + 2);
    }
  } else {
    size_t colon = text.find(':');
    proxy.host = text.substr(0, colon);
    if (colon != std::string::npos) portText = text.substr(colon + 1);
  }
  if (proxy.host.empty() || proxy.host == "[]") return std::nullopt;
  if (!portText.empty() && portText.size() <= 5 &&
      portText.find_first_not_of("0123456789") == std::string::npos) {
    int port = std::atoi(portText.c_str());
    if (port >= 1 && port <= 65535) proxy.port = port;
  }
  return proxy;
}

std::optional<Proxy> ProxyFrom(const EnvironmentReader& environment, const std::string& lower,
                               const std::string& upper) {
  std::optional<std::string> value = environment(lower);
  if (!value || value->empty()) value = environment(upper);
  if (!value || value->empty()) return std::nullopt;
  return ParseProxy(*value);
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

mac::DictRef SystemProxies(const EnvironmentReader& environment) {
  auto proxies = mac::NewDict();
  auto put = [&](const std::string& prefix, const std::optional<Proxy>& proxy) {
    if (!proxy) return;
    (*proxies)[prefix + "Enable"] = 1;
    (*proxies)[prefix + "Proxy"] = proxy->host;
    if (proxy->port) (*proxies)[prefix + "Port"] = *proxy->port;
  };
  put("HTTP", ProxyFrom(environment, "http_proxy", "HTTP_PROXY"));
  put("HTTPS", ProxyFrom(environment, "https_proxy", "HTTPS_PROXY"));
  return proxies;
}

namespace {

// The value of a line "NAME=value" of an environment-style file: quoted
// with "..." or '...', or bare, with backslash escapes outside '...'.
std::string Unquote(const std::string& raw) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0; else out += c;
    } else if (c == '\\' && i + 1 < raw.size()) {
      out += raw[++i];
    } else if (quote == '"') {
      if (c == '"') quote = 0; else out += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

std::string SystemHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

std::string ComputerName(const std::string& machineInfo, const std::function<std::string()>& hostName) {
  std::ifstream in(machineInfo);
  std::string line;
  while (std::getline(in, line)) {
    static const std::string key = "PRETTY_HOSTNAME=";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = Unquote(line.substr(key.size()));
    if (!value.empty()) return value;
  }
  std::string host = hostName ? hostName() : SystemHostName();
  return host.empty() ? "Unknown" : host;
}

mac::LoginItemUpdate UpdateLaunchAtLogin(const std::string& path, bool launchAtLogin) {
  return mac::UpdateLoginItem(path, kAgentApplicationPath, launchAtLogin);
}

}  // namespace tarvex::pane
