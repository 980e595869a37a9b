// The byte ring of the background diagnostic writers: one producer (the
// emulation thread) and one consumer (the writer's thread), lock-free. The
// producer owns the bytes from the write position up to the read position
// and publishes what it wrote with one release store; the consumer reads up
// to the published write position and gives space back the same way. One
// byte always stays free, so equal positions mean empty. The stop flag and
// the sticky error (first error wins) are atomics too.
#pragma once

#include <cstdint>
#include <cstring>

struct DiagRing {
  uint8_t* bytes;
  uint32_t size;  // a power of two
  uint32_t stop;
  uint32_t error;
  uint32_t read;         // consumer's, published
  uint32_t write;        // producer's, published
  uint32_t write_local;  // producer's own

  void init(uint8_t* storage, uint32_t capacity) {
    bytes = storage;
    size = capacity;
  }
  bool set_error(uint32_t code) {
    uint32_t none = 0;
    return __atomic_compare_exchange_n(&error, &none, code, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
  uint32_t error_code() const { return __atomic_load_n(&error, __ATOMIC_ACQUIRE); }
  void request_stop() { __atomic_store_n(&stop, 1u, __ATOMIC_RELEASE); }
  bool stopping() const { return __atomic_load_n(&stop, __ATOMIC_ACQUIRE) != 0; }

  // Producer side.
  uint32_t free_space() const { return (__atomic_load_n(&read, __ATOMIC_ACQUIRE) - write_local - 1) & (size - 1); }
  void put(const void* data, uint32_t n) {
    uint32_t first = size - write_local < n ? size - write_local : n;
    std::memcpy(bytes + write_local, data, first);
    std::memcpy(bytes, static_cast<const uint8_t*>(data) + first, n - first);
    write_local = (write_local + n) & (size - 1);
  }
  void put_u32(uint32_t v) {
    uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put(le, 4);
  }
  void publish() { __atomic_store_n(&write, write_local, __ATOMIC_RELEASE); }

  // Consumer side: `at` is a position the consumer holds.
  uint32_t available(uint32_t at) const { return (__atomic_load_n(&write, __ATOMIC_ACQUIRE) - at) & (size - 1); }
  uint32_t read_position() const { return __atomic_load_n(&read, __ATOMIC_RELAXED); }
  // The n bytes at `at` as at most two pieces.
  void pieces(uint32_t at, uint32_t n, const uint8_t** p1, uint32_t* n1, const uint8_t** p2, uint32_t* n2) const {
    uint32_t first = size - at < n ? size - at : n;
    *p1 = bytes + at;
    *n1 = first;
    *p2 = bytes;
    *n2 = n - first;
  }
  void get(uint32_t at, void* out, uint32_t n) const {
    const uint8_t *p1, *p2;
    uint32_t n1, n2;
    pieces(at, n, &p1, &n1, &p2, &n2);
    std::memcpy(out, p1, n1);
    std::memcpy(static_cast<uint8_t*>(out) + n1, p2, n2);
  }
  uint32_t get_u32(uint32_t at) const {
    uint8_t le[4];
    get(at, le, 4);
    return uint32_t(le[0]) | uint32_t(le[1]) << 8 | uint32_t(le[2]) << 16 | uint32_t(le[3]) << 24;
  }
  uint32_t advance(uint32_t at, uint32_t n) const { return (at + n) & (size - 1); }
  void release(uint32_t to) { __atomic_store_n(&read, to, __ATOMIC_RELEASE); }
};

// Milliseconds of the clock the writers' flushes follow (monotonic); tests
// replace it, null restores the real one.
typedef uint64_t (*DiagWriterClock)();
void diag_writer_set_clock(DiagWriterClock clock);
uint64_t diag_writer_now_ms();
