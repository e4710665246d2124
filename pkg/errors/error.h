// The system's one error type.
//
// An Error carries a text, the errors it wraps (zero, one or several causes)
// and the program counters of the stack where it was made. Copies share one
// immutable body, so a copy is cheap and identity survives copying: sentinel
// errors declared once per package are matched with Is() by identity, the way
// callers classify failures ("not found", "already exists", ...).
//
// Failures travel as exceptions of this type (or of a type derived from it).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace corvane::errors {

// One symbolised call frame.
struct Frame {
  std::string file;  // full source path as the debug information gives it
  std::string fn;    // demangled, fully qualified function name
  int line = 0;
};

class Error : public std::exception {
 public:
  // A frameless error with the given text: the building block for causes
  // that should not carry a trace of their own. Use New() for a traced one.
  explicit Error(std::string text);
  ~Error() override = default;
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;

  const char* what() const noexcept override;
  // The error's text.
  const std::string& Message() const noexcept;

  // All recorded frames, run-time frames included, innermost first.
  std::vector<Frame> GetFrames() const;
  // The indented text traceback: outermost shown frame first, unindented.
  std::string Trace() const;
  // "<text>\nTraceback:\n<trace>", trailing line feeds of the text removed.
  std::string TraceWithMessage() const;
  // The wrapped errors, in the order they were given.
  const std::vector<std::shared_ptr<const Error>>& Unwrap() const noexcept;
  bool HasFrames() const noexcept;

  // Identity: true when both are copies of one made error.
  bool SameAs(const Error& other) const noexcept { return body_ == other.body_; }

  // Makes a heap copy that keeps the dynamic type (for storing as a cause).
  virtual std::shared_ptr<const Error> Clone() const;

  // Throws this error keeping its dynamic type.
  [[noreturn]] virtual void Raise() const;

  // Builders used by New/Errorf/Wrap; `skip` frames of the stack are left
  // out so the trace starts at the caller.
  static Error Make(std::string text, std::vector<std::shared_ptr<const Error>> causes, bool traced,
                    int skip);

 private:
  struct Body;
  std::shared_ptr<const Body> body_;
  explicit Error(std::shared_ptr<const Body> body);
};

using ErrorPtr = std::shared_ptr<const Error>;

// Derived error kinds override Clone and Raise with this macro, so that As<>
// finds them and a re-thrown cause keeps its kind.
#define CORVANE_ERROR_CLONEABLE(Type)                                                \
  std::shared_ptr<const ::corvane::errors::Error> Clone() const override {           \
    return std::make_shared<Type>(*this);                                            \
  }                                                                                  \
  [[noreturn]] void Raise() const override { throw *this; }

// A traced error whose text is exactly `message` (never a format).
Error New(std::string_view message);

namespace detail {
template <typename T>
void CollectCause(std::vector<ErrorPtr>& out, const T& arg) {
  if constexpr (std::is_base_of_v<Error, std::decay_t<T>>) {
    out.push_back(arg.Clone());
  } else if constexpr (std::is_same_v<std::decay_t<T>, ErrorPtr>) {
    if (arg) out.push_back(arg);
  }
}
Error MakeFormatted(std::string text, std::vector<ErrorPtr> causes);
Error MakeWrapped(const Error& kind, const Error& cause);
}  // namespace detail

// A traced error formatted with fmt. Every argument that is an Error is
// printed as its text and becomes a wrapped cause, so Is() finds it again
// (several such arguments wrap several causes).
template <typename... Args>
__attribute__((noinline)) Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::vector<ErrorPtr> causes;
  (detail::CollectCause(causes, args), ...);
  return detail::MakeFormatted(fmt::format(format, std::forward<Args>(args)...), std::move(causes));
}

// "<kind>: <cause>", wrapping first the kind, then the cause.
Error Wrap(const Error& kind, const Error& cause);
// Wrap of the kind and of a frameless error formatted from the arguments.
template <typename... Args>
__attribute__((noinline)) Error Wrapf(const Error& kind, fmt::format_string<Args...> format, Args&&... args) {
  return detail::MakeWrapped(kind, Error(fmt::format(format, std::forward<Args>(args)...)));
}

// New() of all texts joined by `separator`; wraps nothing. An empty list
// gives an error with the empty text.
Error Join(const std::vector<Error>& errors, std::string_view separator);
// One New() error per piece of `text` split at every `separator`.
std::vector<Error> Split(std::string_view text, std::string_view separator);

// True when `err` or any error in its chain (depth first) is `target`.
bool Is(const Error& err, const Error& target);

// The first error of the chain (depth first, `err` itself included) of type
// T, or nullptr.
template <typename T>
const T* As(const Error& err);

// The traceback records of the first traced error in the chain ({"file",
// "func", "line"} each, innermost first, run-time frames left out), or null
// when it has no frames. An error chain without any traced error gets a
// trace made here.
nlohmann::json MarshalJSON(const Error& err);

// Converts anything caught as an exception into an Error, keeping an Error
// as it is.
Error FromException(std::exception_ptr ep);

// Shortens a source path to start at the project ("corvane/pkg/errors/...").
std::string Trim(std::string_view path);
// Whether a frame belongs to the language run time or the C library rather
// than to code with source lines (such frames are recorded, never shown).
bool IsRuntimeFrame(const Frame& f);

// ---- implementation details of As ----
namespace detail {
template <typename T>
const T* AsWalk(const Error& err) {
  if (auto* p = dynamic_cast<const T*>(&err)) return p;
  for (const auto& c : err.Unwrap()) {
    if (auto* p = AsWalk<T>(*c)) return p;
  }
  return nullptr;
}
}  // namespace detail

template <typename T>
const T* As(const Error& err) {
  return detail::AsWalk<T>(err);
}

}  // namespace corvane::errors

// Errors (and every kind derived from Error) format as their text.
template <typename T, typename Char>
struct fmt::formatter<T, Char, std::enable_if_t<std::is_base_of_v<corvane::errors::Error, T>>>
    : fmt::formatter<std::string_view, Char> {
  template <typename Ctx>
  auto format(const corvane::errors::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view, Char>::format(e.Message(), ctx);
  }
};
