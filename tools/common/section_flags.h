// A section's flags from its option table: one flag per row that has one,
// with the row's type, range and help, the default appended. The first row's
// flag turns the section on; every other flag needs it. The values go into a
// settings struct that starts from the struct's defaults, so a flag and the
// site file's member give the same settings.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "site/section_options.h"

template <class S>
class SectionFlags {
 public:
  template <std::size_t N>
  explicit SectionFlags(const SectionOption<S> (&rows)[N]) : rows_(rows), n_(N), texts_(N) {}
  SectionFlags(const SectionFlags&) = delete;  // the flags point into this object
  SectionFlags& operator=(const SectionFlags&) = delete;

  // `group`: the heading of --help the flags go under; nullptr: the command's.
  void add(CLI::App& cmd, const char* group = nullptr) {
    CLI::Option* anchor = nullptr;
    for (std::size_t i = 0; i < n_; ++i) {
      const SectionOption<S>& o = rows_[i];
      if (!o.flag) continue;
      CLI::Option* opt = std::visit(Add{*this, cmd, o, i}, o.target);
      if (group) opt->group(group);
      if (anchor)
        opt->needs(anchor);
      else
        anchor = opt;
    }
    anchor_ = anchor;
  }

  // The first row's flag was given.
  bool given() const { return anchor_ && anchor_->count() > 0 && !anchor_text().empty(); }

  // The settings the flags give; the rows read by their own parser throw
  // what that parser throws.
  S settings() const {
    S s = s_;
    for (std::size_t i = 0; i < n_; ++i)
      if (auto parse = std::get_if<void (*)(const std::string&, S&)>(&rows_[i].target))
        if (!texts_[i].empty()) (*parse)(texts_[i], s);
    return s;
  }

 private:
  std::string anchor_text() const {
    const auto* parsed = std::get_if<void (*)(const std::string&, S&)>(&rows_[0].target);
    if (parsed) return texts_[0];
    if (auto file = std::get_if<FileMember<S>>(&rows_[0].target)) return s_.*file->member;
    return "given";
  }

  // The help with the default: "(default 60)", "(default: ravo36k)". The
  // first row's flag has none: without it the section is off.
  std::string help(const SectionOption<S>& o) const {
    if (&o == rows_ || is_boolean_option(o)) return o.help;
    const std::string d = option_default(o);
    if (d.empty()) return o.help;
    return std::string(o.help) + (is_number_option(o) ? " (default " : " (default: ") + d + ")";
  }

  struct Add {
    SectionFlags& f;
    CLI::App& cmd;
    const SectionOption<S>& o;
    std::size_t i;
    CLI::Option* operator()(std::string S::*m) const {
      return cmd.add_option(o.flag, f.s_.*m, f.help(o))->type_name(o.type_name);
    }
    CLI::Option* operator()(FileMember<S> m) const {
      return cmd.add_option(o.flag, f.s_.*m.member, f.help(o))->type_name(o.type_name);
    }
    CLI::Option* operator()(bool S::*m) const {
      // The flag says the opposite of the default.
      bool* value = &(f.s_.*m);
      const bool set = !(S{}.*m);
      return cmd.add_flag_callback(
          o.flag, [value, set] { *value = set; }, f.help(o));
    }
    CLI::Option* operator()(std::vector<std::string> S::*m) const {
      return cmd.add_option(o.flag, f.s_.*m, f.help(o))->type_name(o.type_name);
    }
    CLI::Option* operator()(void (*)(const std::string&, S&)) const {
      return cmd.add_option(o.flag, f.texts_[i], f.help(o))->type_name(o.type_name);
    }
    template <class T>
    CLI::Option* operator()(T S::*m) const {
      return cmd.add_option(o.flag, f.s_.*m, f.help(o))
          ->type_name(o.type_name)
          ->check(CLI::Range(static_cast<T>(o.low), static_cast<T>(o.high)));
    }
  };

  const SectionOption<S>* rows_;
  std::size_t n_;
  S s_{};
  std::vector<std::string> texts_;
  CLI::Option* anchor_ = nullptr;
};
