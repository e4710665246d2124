#include "pkg/errors/error.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unordered_map>

namespace corvane::errors {

struct Error::Body {
  std::string text;
  std::vector<ErrorPtr> causes;
  // Return addresses, innermost first; symbolised only when rendered, since
  // most errors are classified and dropped without ever being printed.
  std::vector<void*> pcs;
};

namespace {

constexpr std::string_view kModule = "corvane";
// The build names the tree so in every object (a prefix map), wherever it was
// checked out.
constexpr std::string_view kMappedRoot = "/corvane";

bool HasDirPrefix(std::string_view path, std::string_view root) {
  return path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/';
}

bool UnderTree(std::string_view path) {
  return HasDirPrefix(path, CORVANE_SOURCE_DIR) || HasDirPrefix(path, kMappedRoot);
}

// "ns::Type::Fn(int) const" -> "ns::Type::Fn": traces print a function's
// name followed by "()" of their own.
std::string StripParameters(std::string name) {
  size_t end = name.size();
  while (end > 0 && name[end - 1] != ')') --end;
  if (end == 0) return name;
  int depth = 0;
  for (size_t i = end; i-- > 0;) {
    if (name[i] == ')') ++depth;
    if (name[i] == '(' && --depth == 0) {
      if (i > 0) return name.substr(0, i);
      return name;
    }
  }
  return name;
}

// Symbolisation through elfutils' libdwfl over the running process. One
// session serves the whole process; it is refreshed when an address falls
// outside every known module (a library loaded later).
class Symbolizer {
 public:
  static Symbolizer& Get() {
    static Symbolizer instance;
    return instance;
  }

  Frame Resolve(void* pc) {
    std::lock_guard lock(mu_);
    auto it = cache_.find(pc);
    if (it != cache_.end()) return it->second;
    Frame f = Lookup(reinterpret_cast<Dwarf_Addr>(pc));
    cache_.emplace(pc, f);
    return f;
  }

 private:
  Symbolizer() {
    callbacks_.find_elf = dwfl_linux_proc_find_elf;
    callbacks_.find_debuginfo = dwfl_standard_find_debuginfo;
    callbacks_.debuginfo_path = nullptr;
    dwfl_ = dwfl_begin(&callbacks_);
    Report();
  }
  ~Symbolizer() {
    if (dwfl_ != nullptr) dwfl_end(dwfl_);
  }

  void Report() {
    if (dwfl_ == nullptr) return;
    dwfl_report_begin(dwfl_);
    dwfl_linux_proc_report(dwfl_, getpid());
    dwfl_report_end(dwfl_, nullptr, nullptr);
  }

  Frame Lookup(Dwarf_Addr pc) {
    Frame f;
    if (dwfl_ == nullptr) return f;
    // A return address points after the call; step back into the call
    // instruction so the line is the call's own.
    Dwarf_Addr addr = pc > 0 ? pc - 1 : pc;
    Dwfl_Module* mod = dwfl_addrmodule(dwfl_, addr);
    if (mod == nullptr) {
      Report();
      mod = dwfl_addrmodule(dwfl_, addr);
      if (mod == nullptr) return f;
    }
    if (const char* name = dwfl_module_addrname(mod, addr); name != nullptr) {
      int status = 0;
      char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
      f.fn = StripParameters((status == 0 && demangled != nullptr) ? demangled : name);
      std::free(demangled);
    }
    if (Dwfl_Line* line = dwfl_module_getsrc(mod, addr); line != nullptr) {
      int lineno = 0;
      if (const char* src = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr);
          src != nullptr) {
        f.file = OwnSourcePath(mod, addr, src);
        f.line = lineno;
      }
    }
    return f;
  }

  // A compiler cache leaves our own objects with paths relative to the build
  // directory, whose name the build maps to one under /corvane; resolved
  // against the unit's directory they are ours again. Other relative paths
  // stay as they are, so the C library's frames still count as run-time
  // frames.
  static std::string OwnSourcePath(Dwfl_Module* mod, Dwarf_Addr addr, const char* src) {
    if (src[0] == '/') return src;
    Dwarf_Addr bias = 0;
    Dwarf_Die* cu = dwfl_module_addrdie(mod, addr, &bias);
    Dwarf_Attribute attr;
    const char* dir =
        cu != nullptr ? dwarf_formstring(dwarf_attr(cu, DW_AT_comp_dir, &attr)) : nullptr;
    if (dir == nullptr || dir[0] != '/') return src;
    std::string joined = (std::filesystem::path(dir) / src).lexically_normal().string();
    return UnderTree(joined) ? joined : src;
  }

  std::mutex mu_;  // guards dwfl_ and cache_
  Dwfl_Callbacks callbacks_{};
  Dwfl* dwfl_ = nullptr;
  std::unordered_map<void*, Frame> cache_;
};

// Walks the whole stack of the calling thread, outwards from the caller of
// the public constructor. There is no depth limit.
__attribute__((noinline)) std::vector<void*> CaptureStack(int skip) {
  std::vector<void*> buf(16);
  for (;;) {
    int n = backtrace(buf.data(), static_cast<int>(buf.size()));
    if (n < static_cast<int>(buf.size())) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // Leave out CaptureStack itself and the constructor frames asked for.
  size_t drop = static_cast<size_t>(skip) + 1;
  if (drop >= buf.size()) return {};
  return {buf.begin() + static_cast<std::ptrdiff_t>(drop), buf.end()};
}

std::vector<Frame> Symbolise(const std::vector<void*>& pcs) {
  std::vector<Frame> out;
  out.reserve(pcs.size());
  auto& sym = Symbolizer::Get();
  for (void* pc : pcs) out.push_back(sym.Resolve(pc));
  return out;
}

std::string TrimTrailingNewlines(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

const Error* FirstTraced(const Error& err) {
  if (err.HasFrames()) return &err;
  for (const auto& c : err.Unwrap()) {
    if (const Error* t = FirstTraced(*c)) return t;
  }
  return nullptr;
}

}  // namespace

Error::Error(std::string text) {
  auto b = std::make_shared<Body>();
  b->text = std::move(text);
  body_ = std::move(b);
}

Error::Error(std::shared_ptr<const Body> body) : body_(std::move(body)) {}

const char* Error::what() const noexcept { return body_->text.c_str(); }
const std::string& Error::Message() const noexcept { return body_->text; }
const std::vector<ErrorPtr>& Error::Unwrap() const noexcept { return body_->causes; }
bool Error::HasFrames() const noexcept { return !body_->pcs.empty(); }

std::shared_ptr<const Error> Error::Clone() const { return std::make_shared<Error>(*this); }
void Error::Raise() const { throw *this; }

std::vector<Frame> Error::GetFrames() const { return Symbolise(body_->pcs); }

std::string Error::Trace() const {
  auto frames = GetFrames();
  std::string out;
  int shown = 0;
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (IsRuntimeFrame(*it)) continue;
    out += fmt::format("{}{}() from {}:{}\n", std::string(static_cast<size_t>(shown) * 2, ' '),
                       it->fn, Trim(it->file), it->line);
    ++shown;
  }
  return TrimTrailingNewlines(std::move(out));
}

std::string Error::TraceWithMessage() const {
  return fmt::format("{}\nTraceback:\n{}", TrimTrailingNewlines(Message()), Trace());
}

__attribute__((noinline)) Error Error::Make(std::string text, std::vector<ErrorPtr> causes,
                                            bool traced, int skip) {
  auto b = std::make_shared<Body>();
  b->text = std::move(text);
  b->causes = std::move(causes);
  if (traced) b->pcs = CaptureStack(skip + 1);
  return Error(std::shared_ptr<const Body>(std::move(b)));
}

__attribute__((noinline)) Error New(std::string_view message) {
  return Error::Make(std::string(message), {}, true, 1);
}

namespace detail {
__attribute__((noinline)) Error MakeFormatted(std::string text, std::vector<ErrorPtr> causes) {
  // Skips this function and the Errorf template instance above it.
  return Error::Make(std::move(text), std::move(causes), true, 2);
}
__attribute__((noinline)) Error MakeWrapped(const Error& kind, const Error& cause) {
  return Error::Make(kind.Message() + ": " + cause.Message(), {kind.Clone(), cause.Clone()}, true,
                     2);
}
}  // namespace detail

__attribute__((noinline)) Error Wrap(const Error& kind, const Error& cause) {
  return Error::Make(kind.Message() + ": " + cause.Message(), {kind.Clone(), cause.Clone()}, true,
                     1);
}

__attribute__((noinline)) Error Join(const std::vector<Error>& errors, std::string_view separator) {
  std::string text;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += separator;
    text += errors[i].Message();
  }
  return Error::Make(std::move(text), {}, true, 0);
}

__attribute__((noinline)) std::vector<Error> Split(std::string_view text,
                                                   std::string_view separator) {
  std::vector<Error> out;
  if (separator.empty()) {
    out.push_back(Error::Make(std::string(text), {}, true, 0));
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      out.push_back(Error::Make(std::string(text.substr(start)), {}, true, 0));
      break;
    }
    out.push_back(Error::Make(std::string(text.substr(start, pos - start)), {}, true, 0));
    start = pos + separator.size();
  }
  return out;
}

bool Is(const Error& err, const Error& target) {
  if (err.SameAs(target)) return true;
  for (const auto& c : err.Unwrap()) {
    if (Is(*c, target)) return true;
  }
  return false;
}

__attribute__((noinline)) nlohmann::json MarshalJSON(const Error& err) {
  const Error* traced = FirstTraced(err);
  Error made("");
  if (traced == nullptr) {
    // Nothing in the chain was traced: trace from here, as the renderer sees it.
    made = Error::Make(err.Message(), {}, true, 0);
    traced = &made;
  }
  auto frames = traced->GetFrames();
  if (frames.empty()) return nullptr;
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : frames) {
    if (IsRuntimeFrame(f)) continue;
    nlohmann::json rec = nlohmann::json::object();
    rec["file"] = Trim(f.file);
    rec["func"] = f.fn;
    rec["line"] = f.line;
    out.push_back(std::move(rec));
  }
  return out;
}

Error FromException(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const Error& e) {
    return e;
  } catch (const std::exception& e) {
    return Error::Make(e.what(), {}, true, 0);
  } catch (...) {
    return Error::Make("unknown exception", {}, true, 0);
  }
}

std::string Trim(std::string_view path) {
  // Our own sources shorten to "corvane/<path in the tree>" wherever the tree
  // was checked out; other paths shorten at the module name if they hold it.
  for (std::string_view root : {std::string_view(CORVANE_SOURCE_DIR), kMappedRoot}) {
    if (HasDirPrefix(path, root)) return std::string(kModule) + std::string(path.substr(root.size()));
  }
  size_t pos = path.find(kModule);
  if (pos == std::string_view::npos) return std::string(path);
  return std::string(path.substr(pos));
}

bool IsRuntimeFrame(const Frame& f) {
  // Without line information the frame is in the C library, the C++ run
  // time or another library built without debug information (thread entry,
  // exception machinery). Library headers inlined into our code count too.
  // The C library's own debug information names relative build paths.
  if (f.file.empty() || f.file[0] != '/') return true;
  return f.file.rfind("/usr/include/", 0) == 0 || f.file.rfind("/usr/src/", 0) == 0 ||
         f.file.find("/libstdc++") != std::string::npos;
}

}  // namespace corvane::errors
