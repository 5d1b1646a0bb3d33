// A set of members of an enumeration, bit n for ordinal n: the stored form of
// the system's set types (file attributes, log kinds, search criteria ...).
#pragma once

#include <cstdint>
#include <initializer_list>

namespace qel {

template <class E, class Storage = uint32_t>
class TEnumSet {
 public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> members) {
    for (E m : members) include(m);
  }

  static constexpr Storage bit(E m) { return static_cast<Storage>(Storage{1} << static_cast<unsigned>(m)); }
  static constexpr TEnumSet from_bits(Storage bits) {
    TEnumSet s;
    s.bits_ = bits;
    return s;
  }

  constexpr bool contains(E m) const { return (bits_ & bit(m)) != 0; }
  constexpr bool has(E m) const { return contains(m); }
  constexpr TEnumSet& include(E m) {
    bits_ = static_cast<Storage>(bits_ | bit(m));
    return *this;
  }
  constexpr TEnumSet& exclude(E m) {
    bits_ = static_cast<Storage>(bits_ & ~bit(m));
    return *this;
  }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr Storage bits() const { return bits_; }
  constexpr bool contains_all(TEnumSet o) const { return (bits_ & o.bits_) == o.bits_; }
  constexpr bool intersects(TEnumSet o) const { return (bits_ & o.bits_) != 0; }

  // Union, intersection and difference.
  friend constexpr TEnumSet operator|(TEnumSet a, TEnumSet b) { return from_bits(static_cast<Storage>(a.bits_ | b.bits_)); }
  friend constexpr TEnumSet operator&(TEnumSet a, TEnumSet b) { return from_bits(static_cast<Storage>(a.bits_ & b.bits_)); }
  friend constexpr TEnumSet operator-(TEnumSet a, TEnumSet b) { return from_bits(static_cast<Storage>(a.bits_ & ~b.bits_)); }
  constexpr bool operator==(const TEnumSet&) const = default;

 private:
  Storage bits_ = 0;
};

}  // namespace qel
