#include "internal/usecase/types.h"

namespace corvane::usecase::types {

namespace {

// Made together on first use (no static initialisers whose order C++ does
// not fix); every Type lives for the whole process.
struct Table {
  const objects::Type* marker;
  std::vector<const objects::Type*> all;
#define CORVANE_USECASE_TYPE_FIELD(fn, name) const objects::Type* fn;
  CORVANE_USECASE_TYPES(CORVANE_USECASE_TYPE_FIELD)
#undef CORVANE_USECASE_TYPE_FIELD

  Table() {
#define CORVANE_USECASE_TYPE_MAKE(fn, name) \
  fn = &objects::NewType(name);             \
  all.push_back(fn);
    CORVANE_USECASE_TYPES(CORVANE_USECASE_TYPE_MAKE)
#undef CORVANE_USECASE_TYPE_MAKE
    marker = &objects::NewType("");
  }
};

const Table& TheTable() {
  static const Table t;
  return t;
}

}  // namespace

#define CORVANE_USECASE_TYPE_GET(fn, name) \
  const objects::Type& fn() { return *TheTable().fn; }
CORVANE_USECASE_TYPES(CORVANE_USECASE_TYPE_GET)
#undef CORVANE_USECASE_TYPE_GET

const objects::Type& Marker() { return *TheTable().marker; }
const std::vector<const objects::Type*>& All() { return TheTable().all; }

}  // namespace corvane::usecase::types
