// One table per keyword-line record: each row names the keyword(s) of one
// field and says how the field is written, read, compared, tested for
// presence and checked for words that keepalived could not read back. The
// record's String, parseFields, Equals and the word checks of Validate all
// walk the same rows, so a field added to a record is added in one place.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/adapter/keepalived/primitives.h"

namespace corvane::adapter::keepalived {

template <class R>
struct Row {
  // The line keywords this row reads (string literals). Empty for a field
  // that another row's line or a sub-block fills.
  std::vector<std::string_view> keywords;
  std::function<void(std::string& out, int level, const R& r)> render;  // may be empty
  std::function<void(R& r, const Words& w)> parse;                     // set when keywords are
  std::function<bool(const R& a, const R& b)> equal;
  std::function<bool(const R& r)> set;  // holds a value (presence test of whole blocks)
  // Appends "<keyword> <problem>" for each word that cannot be written.
  std::function<void(const R& r, std::vector<std::string>& out)> words;
};

template <class R>
class Table {
 public:
  explicit Table(std::vector<Row<R>> rows) : rows_(std::move(rows)) {
    for (const auto& row : rows_) {
      for (auto kw : row.keywords) index_.emplace(kw, &row);
    }
  }
  void Render(std::string& out, int level, const R& r) const {
    for (const auto& row : rows_) {
      if (row.render) row.render(out, level, r);
    }
  }
  bool Equal(const R& a, const R& b) const {
    for (const auto& row : rows_) {
      if (!row.equal(a, b)) return false;
    }
    return true;
  }
  bool AnySet(const R& r) const {
    for (const auto& row : rows_) {
      if (row.set && row.set(r)) return true;
    }
    return false;
  }
  // False when the first word is no keyword of the table.
  bool Parse(R& r, const Words& w) const {
    auto it = index_.find(w.front());
    if (it == index_.end()) return false;
    it->second->parse(r, w);
    return true;
  }
  void WordProblems(const R& r, std::vector<std::string>& out) const {
    for (const auto& row : rows_) {
      if (row.words) row.words(r, out);
    }
  }
  const std::vector<Row<R>>& rows() const { return rows_; }

 private:
  std::vector<Row<R>> rows_;
  std::unordered_map<std::string_view, const Row<R>*> index_;
};

// Row builders for the common kinds of field.
namespace rows {

enum class When { kPositive, kNonZero };

inline void checkWord(std::vector<std::string>& out, std::string_view what, std::string_view w, bool quoted) {
  if (auto p = wordProblem(w, quoted)) out.push_back(std::string(what) + " " + *p);
}

template <class R>
Row<R> Flag(std::string_view kw, bool R::*f) {
  return {{kw},
          [kw, f](std::string& out, int level, const R& r) {
            if (r.*f) writeLine(out, level, kw);
          },
          [f](R& r, const Words&) { r.*f = true; },
          [f](const R& a, const R& b) { return a.*f == b.*f; },
          [f](const R& r) { return r.*f; },
          {}};
}

template <class R>
Row<R> Text(std::string_view kw, std::string R::*f, bool quoted = false) {
  return {{kw},
          [kw, f, quoted](std::string& out, int level, const R& r) {
            if (!(r.*f).empty()) {
              writeLine(out, level, std::string(kw) + " " + (quoted ? quoteIfNeeded(r.*f) : r.*f));
            }
          },
          [f](R& r, const Words& w) {
            if (w.size() > 1) r.*f = w[1];
          },
          [f](const R& a, const R& b) { return a.*f == b.*f; },
          [f](const R& r) { return !(r.*f).empty(); },
          [kw, f, quoted](const R& r, std::vector<std::string>& out) { checkWord(out, kw, r.*f, quoted); }};
}

template <class R>
Row<R> Int(std::string_view kw, int64_t R::*f, When when = When::kPositive) {
  return {{kw},
          [kw, f, when](std::string& out, int level, const R& r) {
            int64_t v = r.*f;
            if (when == When::kPositive ? v > 0 : v != 0) writeLine(out, level, std::string(kw) + " " + std::to_string(v));
          },
          [f](R& r, const Words& w) {
            if (w.size() > 1) {
              if (auto v = readInt(w[1])) r.*f = *v;
            }
          },
          [f](const R& a, const R& b) { return a.*f == b.*f; },
          [f](const R& r) { return r.*f != 0; },
          {}};
}

// Seconds are written only when positive and read only when finite: a
// value that is neither is refused, since it would not read back (a record
// that checks a negative value itself says so with `negative` false).
template <class R>
Row<R> Float(std::string_view kw, double R::*f, bool negative = true) {
  return {{kw},
          [kw, f](std::string& out, int level, const R& r) {
            if (r.*f > 0) writeLine(out, level, std::string(kw) + " " + formatFloat(r.*f));
          },
          [f](R& r, const Words& w) {
            if (w.size() > 1) {
              if (auto v = readFloat(w[1])) r.*f = *v;
            }
          },
          [f](const R& a, const R& b) { return a.*f == b.*f; },
          [f](const R& r) { return r.*f != 0; },
          [kw, f, negative](const R& r, std::vector<std::string>& out) {
            if (!std::isfinite(r.*f)) {
              out.push_back(std::string(kw) + " must be a finite number");
            } else if (negative && r.*f < 0) {
              out.push_back(std::string(kw) + " must not be negative");
            }
          }};
}

template <class R>
Row<R> OptInt(std::string_view kw, std::optional<int64_t> R::*f) {
  return {{kw},
          [kw, f](std::string& out, int level, const R& r) {
            if (r.*f) writeLine(out, level, std::string(kw) + " " + std::to_string(*(r.*f)));
          },
          [f](R& r, const Words& w) {
            if (w.size() > 1) {
              if (auto v = readInt(w[1])) r.*f = *v;
            }
          },
          [f](const R& a, const R& b) { return equalPtr(a.*f, b.*f); },
          [f](const R& r) { return (r.*f).has_value(); },
          {}};
}

template <class R>
Row<R> OptFloat(std::string_view kw, std::optional<double> R::*f) {
  return {{kw},
          [kw, f](std::string& out, int level, const R& r) {
            if (r.*f) writeLine(out, level, std::string(kw) + " " + formatFloat(*(r.*f)));
          },
          [f](R& r, const Words& w) {
            if (w.size() > 1) {
              if (auto v = readFloat(w[1])) r.*f = *v;
            }
          },
          [f](const R& a, const R& b) { return equalPtr(a.*f, b.*f); },
          [f](const R& r) { return (r.*f).has_value(); },
          [kw, f](const R& r, std::vector<std::string>& out) {
            if (r.*f && !std::isfinite(*(r.*f))) out.push_back(std::string(kw) + " must be a finite number");
          }};
}

template <class R>
Row<R> OptBool(std::string_view kw, std::optional<bool> R::*f) {
  return {{kw},
          [kw, f](std::string& out, int level, const R& r) { renderOptionalBool(out, level, kw, r.*f); },
          [f](R& r, const Words& w) { r.*f = parseOptionalBool(w); },
          [f](const R& a, const R& b) { return equalPtr(a.*f, b.*f); },
          [f](const R& r) { return (r.*f).has_value(); },
          {}};
}

template <class R>
Row<R> Addr(std::string_view kw, net::IP R::*f) {
  return {{kw},
          [kw, f](std::string& out, int level, const R& r) {
            if (!isIPUnspecified(r.*f)) writeLine(out, level, std::string(kw) + " " + ipText(r.*f));
          },
          [f](R& r, const Words& w) {
            if (w.size() > 1) r.*f = readIP(w[1]).value_or(net::IP());
          },
          [f](const R& a, const R& b) { return equalIP(a.*f, b.*f); },
          [f](const R& r) { return !isIPUnspecified(r.*f); },
          {}};
}

// Equality and presence of a field that is written and read elsewhere.
template <class R, class T>
Row<R> Companion(T R::*f) {
  return {{}, {}, {}, [f](const R& a, const R& b) { return a.*f == b.*f; },
          [f](const R& r) {
            if constexpr (std::is_same_v<T, bool>) {
              return r.*f;
            } else {
              return !(r.*f).empty();
            }
          },
          {}};
}

}  // namespace rows
}  // namespace corvane::adapter::keepalived
