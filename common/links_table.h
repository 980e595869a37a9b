// Tables of function pointers through which a lower floor reaches up: the
// entries still holding their alone answer, for the programs' self-check of
// their start-up wiring.
#pragma once

#include <cstddef>
#include <cstring>

// Writes into names[count..capacity) the names of the entries of `table`
// equal to those of `alone`, and returns count plus how many there are.
template <class Table, size_t N>
int LinksUnfilled(const Table& table, const Table& alone, const char* const (&entry_names)[N], const char** names,
                  int capacity, int count) {
  using Entry = void (*)();
  static_assert(sizeof(Table) == N * sizeof(Entry), "one name for every entry of the table");
  const unsigned char* a = reinterpret_cast<const unsigned char*>(&table);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&alone);
  for (size_t i = 0; i < N; ++i) {
    if (std::memcmp(a + i * sizeof(Entry), b + i * sizeof(Entry), sizeof(Entry)) != 0) continue;
    if (count >= 0 && count < capacity) names[count] = entry_names[i];
    ++count;
  }
  return count;
}
