/*
 * Holds the shapes' shared helpers. One wraps a sentinel error with the row's phrase, one
 * registers the rows that have factories, one prints a message as single-line text, and one turns
 * a held request into a message of the wanted type.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>

#include "internal/usecase/shape/description.h"
#include "internal/usecase/shape/shapes.h"

namespace corvane::usecase::shape {

namespace pb = google::protobuf;

errors::Error Description::Precondition(const errors::Error& sentinel) const {
  // For the phrase "create l2 network", this gives "create l2 network: <sentinel>".
  if (place == Phrase::kFront) return errors::Errorf("{}: {}", phrase, sentinel);
  return errors::Errorf("{}: {}", sentinel, phrase);
}

void RegisterRows(const std::vector<Description>& rows) {
  for (const auto& row : rows) {
    // A row with no factory is skipped, so its type stays unregistered.
    if (row.factory) usecase::Register(row.Type(), row.factory(row));
  }
}

std::string MessageText(const pb::Message* message) {
  if (message == nullptr) return "<nil>";
  pb::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string out;
  printer.PrintToString(*message, &out);
  // The single-line form ends with a blank after the last field.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::shared_ptr<pb::Message> RequestOf(const std::any& value, const pb::Descriptor* want) {
  std::shared_ptr<pb::Message> given;
  if (const auto* p = std::any_cast<std::shared_ptr<pb::Message>>(&value)) given = *p;
  // A value that holds no message, or one with another full name, gives null.
  if (!given || given->GetDescriptor()->full_name() != want->full_name()) return nullptr;
  // With the same descriptor, the given message itself is returned, with no copy.
  if (given->GetDescriptor() == want) return given;
  // Same name from another pool (a dynamic message): carry it over by its
  // wire form.
  std::shared_ptr<pb::Message> copy(pb::MessageFactory::generated_factory()->GetPrototype(want)->New());
  // When the wire form doesn't parse into the wanted type, the result is null.
  if (!copy->ParseFromString(given->SerializeAsString())) return nullptr;
  return copy;
}

}  // namespace corvane::usecase::shape
