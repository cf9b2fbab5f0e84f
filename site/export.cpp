/*
 * Looks up and edits the table of export kinds by name, and supplies a placeholder kind for an
 * export that cannot be served.
 */
#include "site/export.h"

#include <algorithm>
#include <stdexcept>

void ExportTable::remove(const std::string& name) {
  kinds_.erase(std::remove_if(kinds_.begin(), kinds_.end(),
                              [&name](const auto& k) { return k->name() == name; }),
               kinds_.end());
}

// The pointer is borrowed from the table, and null means no such kind.
const ExportKind* ExportTable::find(const std::string& name) const {
  for (const auto& k : kinds_)
    if (k->name() == name) return k.get();
  return nullptr;
}

std::vector<std::string> ExportTable::names() const {
  std::vector<std::string> names;
  for (const auto& k : kinds_) names.push_back(k->name());
  return names;
}

namespace {

class UnavailableKind : public ExportKind {
 public:
  UnavailableKind(std::string name, std::string why)
      : name_(std::move(name)), why_(std::move(why)) {}
  std::string name() const override { return name_; }
  std::shared_ptr<const ExportSettings> parse(const Json::Value&,
                                              SiteProblems& problems) const override {
    // Refuses the section whatever it holds. unconfigured() is not overridden, so a site without
    // the section simply runs without this export.
    problems.add(member_name("", name_), why_);
    return nullptr;
  }
  std::unique_ptr<Export> make(const ExportSettings&, ExportContext&) const override {
    // parse() yields no settings, so a call that gets here has skipped it.
    throw std::runtime_error(name_ + ": " + why_);
  }

 private:
  std::string name_;
  std::string why_;
};

}  // namespace

std::shared_ptr<const ExportKind> unavailable_export(std::string name, std::string why) {
  return std::make_shared<UnavailableKind>(std::move(name), std::move(why));
}
