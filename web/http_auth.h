// HTTP basic authentication against a password file of "user:hash" lines,
// each hash in crypt(3) form ($6$ SHA-512, $5$, $y$ yescrypt, $2b$ bcrypt),
// so the file never holds a password in the clear. "user:!" (or a hash
// that starts with "!" or is "*") is a locked user: known, never let in.
#pragma once

#include <string>
#include <vector>

class PasswordFile {
 public:
  PasswordFile() = default;
  // Throws std::runtime_error naming the file and line when it cannot be
  // read, has no entry, or holds a line that could never let anyone in (a
  // password in the clear, a hash crypt(3) does not know, blanks or control
  // bytes, a byte-order mark, a user given twice).
  explicit PasswordFile(const std::string& path);

  bool empty() const { return users_.empty(); }
  // True when the Authorization header's value ("Basic <base64>", the
  // scheme in any case) names an unlocked user of the file with the right
  // password. An unknown or locked user costs one hash like a known one,
  // so the time taken does not tell which names exist.
  bool accepts(const std::string& authorization) const;

 private:
  struct User {
    std::string name;
    std::string hash;
    bool locked = false;
  };
  std::vector<User> users_;
  std::string dummy_hash_;  // hashed for an unknown or locked user
};

// Standard base64 (RFC 4648) with padding; false on anything else.
bool base64_decode(const std::string& in, std::string& out);
