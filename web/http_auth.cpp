/*
 * Loads users and their crypt(3) hashes from a password file and decides whether a Basic
 * Authorization value matches one of them. The constructor checks the file and throws at the first
 * bad line, so accepts() can count on unique names and on hashes that are either locked or known
 * to crypt. accepts() decodes the token with base64_decode(), splits it into user and password and
 * spends one hash, on the user's own setting or on dummy_hash_. It changes no member.
 */
#include "web/http_auth.h"

#include <crypt.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

// Needs letters and digits to be contiguous, as in ASCII. '=' gives -1 too, so base64_decode()
// deals with padding before it calls this.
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
      // Padding counts only in the third or fourth place of the last group; any other '=' goes on
      // to sextet() and is refused.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return false;  // data after padding
      v[k] = sextet(c);
      if (v[k] < 0) return false;
    }
    // Four 6-bit values make 24 bits, the first one highest. "TWE=" gives 19, 22, 4 and 0, so n is
    // 0x4D6100; with one pad only 0x4D and 0x61 are written, "Ma".
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return true;
}

namespace {

bool has_control_or_blank(const std::string& s) {
  // Unsigned, so that UTF-8 bytes from 0x80 up pass; as negative chars they would compare below
  // the blank.
  for (unsigned char c : s)
    if (c <= ' ' || c == 0x7F) return true;
  return false;
}

// Only a lone "*" locks. "*abc" is not locked and then fails the constructor's test for a leading
// '$'.
bool is_locked_hash(const std::string& hash) { return hash == "*" || hash[0] == '!'; }

// crypt(3)'s verdict on a hash: a result equal to the hash for some
// password is only possible when hashing with it as setting gives back a
// string of the same method and length.
bool crypt_knows(const std::string& hash) {
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_r("ravo36k-check", hash.c_str(), data.get());
  return out && out[0] != '*' && std::string(out).size() == hash.size();
}

std::string hash_of(const std::string& password, const std::string& setting) {
  // The state is large, so it goes on the heap, and make_unique zeroes it for crypt_r. The result
  // points into it, so it is copied out before data is freed; a failure, null or a string starting
  // with '*', becomes an empty string.
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_r(password.c_str(), setting.c_str(), data.get());
  return out && out[0] != '*' ? std::string(out) : std::string();
}

}  // namespace

PasswordFile::PasswordFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("password file " + path + ": cannot be read");
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = "password file " + path + " line " + std::to_string(number);
    if (number > 10000) throw std::runtime_error(where + ": more than 10000 lines");
    // Left in place, the mark would become part of the first user's name, as its bytes pass
    // has_control_or_blank().
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
      throw std::runtime_error(where + ": starts with a byte-order mark (save it as plain text)");
    // With CRLF line ends the '\r' would be refused below as a control character in the hash.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
      throw std::runtime_error(where + ": expected user:hash");
    User u;
    u.name = line.substr(0, colon);
    u.hash = line.substr(colon + 1);
    if (has_control_or_blank(u.name) || has_control_or_blank(u.hash))
      throw std::runtime_error(where + ": blank or control character in the user or the hash");
    for (const User& other : users_)
      if (other.name == u.name)
        throw std::runtime_error(where + ": user " + u.name + " is given twice");
    u.locked = !u.hash.empty() && is_locked_hash(u.hash);
    // A locked entry skips this test, since what follows its "!" need not be a hash. crypt_knows()
    // computes a full hash, so loading takes longer with more users.
    if (!u.locked && (u.hash.size() < 4 || u.hash[0] != '$' || !crypt_knows(u.hash)))
      throw std::runtime_error(where +
                               ": not a crypt(3) hash this system knows (make one with "
                               "`mkpasswd -m sha-512` or `openssl passwd -6`; user:! locks)");
    users_.push_back(std::move(u));
  }
  if (users_.empty()) throw std::runtime_error("password file " + path + ": no user in it");
  // An unknown name is checked against a real user's setting, so that it
  // takes that hash's time.
  for (const User& u : users_)
    if (!u.locked) {
      dummy_hash_ = u.hash;
      break;
    }
  // Reached when every user is locked: a setting without a digest still makes crypt_r do the work
  // of a hash.
  if (dummy_hash_.empty()) dummy_hash_ = "$6$ravo36kdummy$";
}

bool PasswordFile::accepts(const std::string& authorization) const {
  // "Basic" in any case, one or more spaces, the base64 token.
  static const std::string scheme = "basic";
  // The lower bound also makes sure that authorization[at] below exists.
  if (authorization.size() <= scheme.size() || authorization.size() > 4096) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != scheme[i]) return false;
  std::size_t at = scheme.size();
  if (authorization[at] != ' ') return false;
  while (at < authorization.size() && authorization[at] == ' ') ++at;
  std::string pair;
  if (!base64_decode(authorization.substr(at), pair)) return false;
  // A NUL, for one, would end the password early in the C string given to crypt_r.
  for (unsigned char c : pair)
    if (c < ' ' || c == 0x7F) return false;
  // The first colon ends the name, so a password may hold more: "ann:a:b" is user ann with
  // password "a:b".
  const auto colon = pair.find(':');
  if (colon == std::string::npos) return false;
  const std::string user = pair.substr(0, colon), password = pair.substr(colon + 1);
  const User* found = nullptr;
  // Runs through the whole list without stopping at a match, so the time does not show the user's
  // place in it.
  for (const User& u : users_)
    if (same(u.name, user) && !found) found = &u;
  const bool usable = found && !found->locked;
  const std::string& setting = usable ? found->hash : dummy_hash_;
  const std::string out = hash_of(password, setting);
  // usable is needed beside the comparison: an unknown name sent with the password of the user
  // behind dummy_hash_ gives equal strings and must still be refused.
  return same(out, setting) && usable && !out.empty();
}
