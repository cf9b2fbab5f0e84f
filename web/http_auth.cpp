#include "web/http_auth.h"

#include <crypt.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Equal strings of equal length, compared in time that does not depend on
// where they first differ.
bool same(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool base64_decode(const std::string& in, std::string& out) {
  out.clear();
  if (in.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + k];
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return false;  // data after padding
      v[k] = sextet(c);
      if (v[k] < 0) return false;
    }
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return true;
}

PasswordFile::PasswordFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("password file " + path + ": cannot be read");
  std::string line;
  int number = 0;
  while (std::getline(in, line) && number < 10000) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto colon = line.find(':');
    const std::string where = "password file " + path + " line " + std::to_string(number);
    if (colon == std::string::npos || colon == 0)
      throw std::runtime_error(where + ": expected user:hash");
    const std::string hash = line.substr(colon + 1);
    if (hash.size() < 4 || hash[0] != '$')
      throw std::runtime_error(where +
                               ": not a crypt(3) hash (make one with `mkpasswd -m sha-512` "
                               "or `openssl passwd -6`)");
    users_.emplace_back(line.substr(0, colon), hash);
  }
  if (users_.empty()) throw std::runtime_error("password file " + path + ": no user in it");
}

bool PasswordFile::accepts(const std::string& authorization) const {
  const std::string scheme = "Basic ";
  if (authorization.compare(0, scheme.size(), scheme) != 0) return false;
  std::string pair;
  if (!base64_decode(authorization.substr(scheme.size()), pair)) return false;
  const auto colon = pair.find(':');
  if (colon == std::string::npos) return false;
  const std::string user = pair.substr(0, colon), password = pair.substr(colon + 1);
  for (const auto& u : users_) {
    if (u.first != user) continue;
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_r(password.c_str(), u.second.c_str(), data.get());
    return out && out[0] != '*' && same(out, u.second);
  }
  return false;
}
