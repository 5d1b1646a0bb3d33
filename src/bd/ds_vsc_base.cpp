#include "bd/ds_vsc_base.h"

#include <cerrno>
#include <cstring>

#include "core/rtl_exceptions.h"
#include "platform/secure_random.h"

namespace qel {

QEL_CLASS_PROPS(THDProjectPersistent) { return {QEL_P(Expanded), QEL_P(Focused), QEL_P(Selected)}; }
QEL_CLASS_PROPS(THDProjectCollectionItem) { return {QEL_P(Expanded), QEL_P(Focused), QEL_P(Selected)}; }
QEL_CLASS_PROPS(THDProjectOwnedCollection) { return {QEL_P(Expanded), QEL_P(Focused), QEL_P(Selected)}; }

namespace {

// The 16 bytes of a GUID in the order of its text.
void guid_bytes(const TGUID& guid, uint8_t (&bytes)[16]) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(guid.D1 >> (24 - 8 * i));
  bytes[4] = static_cast<uint8_t>(guid.D2 >> 8);
  bytes[5] = static_cast<uint8_t>(guid.D2);
  bytes[6] = static_cast<uint8_t>(guid.D3 >> 8);
  bytes[7] = static_cast<uint8_t>(guid.D3);
  std::memcpy(bytes + 8, guid.D4, 8);
}

TGUID guid_of_bytes(const uint8_t (&bytes)[16]) {
  TGUID guid;
  guid.D1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
            static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.D2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.D3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(guid.D4, bytes + 8, 8);
  return guid;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

TGUID new_random_guid() {
  uint8_t bytes[16];
  if (const int error = secure_random_fill(bytes, sizeof bytes); error != 0)
    throw Exception("The system's random source failed: " + std::string(std::strerror(error)));
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return guid_of_bytes(bytes);
}

std::string guid_to_text(const TGUID& guid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  uint8_t bytes[16];
  guid_bytes(guid, bytes);
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text + "}";
}

TGUID guid_from_text(std::string_view text) {
  const auto invalid = [&] { return EConvertError("'" + std::string(text) + "' is not a valid GUID value"); };
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') throw invalid();
  uint8_t bytes[16];
  size_t pos = 1;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[pos] != '-') throw invalid();
      ++pos;
    }
    const int high = hex_value(text[pos]), low = hex_value(text[pos + 1]);
    if (high < 0 || low < 0) throw invalid();
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
    pos += 2;
  }
  return guid_of_bytes(bytes);
}

void raise_assign_error(const TObject& source, const TObject& target) {
  throw EConvertError("Cannot assign a " + source.ClassName() + " to a " + target.ClassName());
}

void raise_unable_to_assign(const TObject& source, const TObject& target) {
  throw EConvertError("Unable to assign " + source.ClassName() + " to " + target.ClassName() + " !");
}

THDProjectCollectionItem::THDProjectCollectionItem(THDProjectOwnedCollection& /*collection*/) {}

TObject* THDProjectCollectionItem::CollectionOwner() const {
  const auto* collection = dynamic_cast<const THDProjectOwnedCollection*>(Collection());
  return collection != nullptr ? collection->Owner() : nullptr;
}

THDProjectOwnedCollection::THDProjectOwnedCollection(TObject* owner, ItemFactory item_factory)
    : TCollection(std::move(item_factory)), FOwner(owner) {}

THDProjectOwnedCollection::~THDProjectOwnedCollection() { Clear(); }

void THDProjectOwnedCollection::Notify(TCollectionItem& item, ECollectionNotification action) {
  TCollection::Notify(item, action);
  if (action == ECollectionNotification::cnDeleting)
    if (auto* node = dynamic_cast<THDProjectCollectionItem*>(&item)) node->FLife.reset();
}

void THDProjectOwnedCollection::index_error(int index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace qel
