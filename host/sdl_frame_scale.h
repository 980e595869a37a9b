// The frame scaled into the window's rectangle the way SDL's software
// renderer stretches a texture with nearest sampling, so that SDL only copies
// it: SDL's generic stretch costs a window scale 1 frame about as much as
// composing it. Which source column and row each output pixel shows is asked
// of SDL itself (an index picture drawn once per size by a software renderer
// of the same formats), so the picture is SDL's to the pixel.
#pragma once

#include <cstdint>
#include <vector>

class SdlNearestScale {
 public:
  // Ready for a src_w x src_h frame of the 4-byte `format` into dst_w x
  // dst_h; false when SDL's stretch cannot be matched (SDL then scales).
  // Cheap when the sizes are those of the last call.
  bool Prepare(uint32_t format, int src_w, int src_h, int dst_w, int dst_h);
  // The frame prepared for, scaled into dst.
  void Scale(const uint32_t* src, int src_pitch, uint32_t* dst, int dst_pitch) const;

  // Takes the tables as given (for tests): cols[x] and rows[y] are the
  // source column and row of output pixel (x, y).
  void SetTables(int src_w, int src_h, std::vector<int32_t> cols, std::vector<int32_t> rows);
  const std::vector<int32_t>& cols() const { return cols_; }
  const std::vector<int32_t>& rows() const { return rows_; }

 private:
  void BuildGroups();

  uint32_t format_ = 0;
  int src_w_ = 0, src_h_ = 0, dst_w_ = 0, dst_h_ = 0;
  bool ok_ = false;
  std::vector<int32_t> cols_, rows_;
  // Whole groups of eight output pixels that read at most eight neighbouring
  // source pixels: where they start and which of them each output takes.
  std::vector<int32_t> group_base_;
  std::vector<uint64_t> group_lanes_;
};
