// The lock key of a share folder (folder_lock_posix.h): defined here, where share paths are
// parsed, so that the destination locks use it without depending on the share code.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/posix/folder_lock_posix.h"
#include "platform/smb/smb_client.h"

namespace zemlo {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

}  // namespace

std::string ServerAddress(const std::string& host) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (host.empty() || host.find('\0') != std::string::npos ||
      ::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0)
    return LowerText(host);
  const struct sockaddr_in* v4 = nullptr;
  const struct sockaddr_in6* v6 = nullptr;
  for (const struct addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && !v4) {
      v4 = reinterpret_cast<const struct sockaddr_in*>(a->ai_addr);
    } else if (a->ai_family == AF_INET6 && !v6) {
      v6 = reinterpret_cast<const struct sockaddr_in6*>(a->ai_addr);
    }
  }
  char text[INET6_ADDRSTRLEN + 16] = "";
  if (v4) {
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  } else if (v6 && IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) {
    std::snprintf(text, sizeof text, "127.0.0.1");
  } else if (v6 && IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
    ::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
  } else if (v6 && ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) && v6->sin6_scope_id) {
    // A link-local address means something only on its interface.
    const std::size_t n = std::strlen(text);
    std::snprintf(text + n, sizeof text - n, "%%%u", static_cast<unsigned>(v6->sin6_scope_id));
  }
  ::freeaddrinfo(res);
  return text[0] ? std::string(text) : LowerText(host);
}

std::string ShareLockKey(std::string_view share_path) {
  ShareLocation loc;
  if (!ParseShareLocation(share_path, &loc)) {
    std::string key = LowerText(share_path);
    for (char& c : key) c = c == '\\' ? '/' : c;
    return key;
  }
  std::string key =
      ServerAddress(loc.server) + ":" + std::to_string(loc.port) + "/" + LowerText(loc.share);
  // ParseShareLocation leaves no empty parts; "." parts name the folder they stand in.
  std::string_view rest = loc.folder;
  while (!rest.empty()) {
    const std::size_t slash = std::min(rest.find('/'), rest.size());
    const std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(slash < rest.size() ? slash + 1 : slash);
    if (part.empty() || part == ".") continue;
    key += "/" + LowerText(part);
  }
  return key;
}

}  // namespace zemlo
