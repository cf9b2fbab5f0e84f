// HTTP basic authentication against a password file of "user:hash" lines,
// each hash in crypt(3) form ($6$ SHA-512, $5$, $y$ yescrypt, $2b$ bcrypt),
// so the file never holds a password in the clear.
#pragma once

#include <string>
#include <utility>
#include <vector>

class PasswordFile {
 public:
  PasswordFile() = default;
  // Throws std::runtime_error naming the file and line when it cannot be
  // read, has no entry, or holds something other than "user:hash".
  explicit PasswordFile(const std::string& path);

  bool empty() const { return users_.empty(); }
  // True when the Authorization header's value ("Basic <base64>") names a
  // user of the file with the right password.
  bool accepts(const std::string& authorization) const;

 private:
  std::vector<std::pair<std::string, std::string>> users_;  // user, hash
};

// Standard base64 (RFC 4648) with padding; false on anything else.
bool base64_decode(const std::string& in, std::string& out);
