/*
 * Finds a key that a configuration object should not have and words the complaint.
 * unknown_key_problem walks the member names, stops at the first one not in the known list and
 * passes it to nearest_key, which scores the known keys with edit_distance. The exact match minds
 * case but the scoring does not, so "Address" is refused with "address" as the hint.
 */
#include "host/known_keys.h"

#include <algorithm>
#include <cctype>

namespace {

// Edits (insert, delete, change, swap of neighbours) from `a` to `b`, ignoring case.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  const auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  };
  const std::size_t w = b.size() + 1;
  // Cell d[i * w + j] holds the edits from the first i characters of a to the first j of b; row 0
  // is all inserts, column 0 all deletes.
  std::vector<std::size_t> d((a.size() + 1) * w);
  for (std::size_t i = 0; i <= a.size(); ++i) d[i * w] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t best = std::min({d[(i - 1) * w + j] + 1, d[i * w + j - 1] + 1,
                                   d[(i - 1) * w + j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      // A swap costs one edit instead of two changes: "ba" to "ab" gives d[0] + 1 = 1.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        best = std::min(best, d[(i - 2) * w + j - 2] + 1);
      d[i * w + j] = best;
    }
  }
  return d[a.size() * w + b.size()];
}

}  // namespace

std::string nearest_key(const std::string& key, const std::vector<std::string>& known) {
  std::string best;
  std::size_t best_distance = 0;
  for (const std::string& k : known) {
    const std::size_t d = edit_distance(key, k);
    // The empty test lets the first key in at whatever distance; the strict < keeps the earlier of
    // two equals.
    if (best.empty() || d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  // A third of the longer name may differ: "adress" finds "address", "colour" finds nothing.
  const std::size_t allowed = std::max<std::size_t>(1, std::max(key.size(), best.size()) / 3);
  return best_distance <= allowed ? best : std::string();
}

std::string unknown_key_problem(const Json::Value& object, const std::vector<std::string>& known) {
  for (const std::string& name : object.getMemberNames()) {
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    const std::string near = nearest_key(name, known);
    if (!near.empty()) return "unknown key \"" + name + "\" (did you mean \"" + near + "\"?)";
    std::string list;
    for (const std::string& k : known) list += (list.empty() ? "\"" : ", \"") + k + "\"";
    return "unknown key \"" + name + "\" (known: " + list + ")";
  }
  return std::string();
}
