#pragma once
// Low-frame-rate stacking and mean/variance normalisation of feature rows.
#include "speech_models/features/mel.h"

#include <cstddef>
#include <span>

namespace sorvanta::speech_models::features {

// The number of stacked rows for `rows` feature rows: floor((rows - window) /
// shift) + 1, or 0 when there are fewer rows than the window. `shift` must
// be at least 1.
std::size_t lfr_row_count(std::size_t rows, std::size_t window, std::size_t shift);

// Row z is the concatenation of feature rows z*shift .. z*shift + window - 1;
// no padding at either end. `window` and `shift` must be at least 1.
Matrix apply_lfr(const Matrix& features, std::size_t window, std::size_t shift);

// Every value of column j becomes (x + neg_mean[j]) * inv_stddev[j]. Both
// lists must have at least `m.cols` entries.
void apply_cmvn(Matrix& m, std::span<const float> neg_mean, std::span<const float> inv_stddev);

}  // namespace sorvanta::speech_models::features
