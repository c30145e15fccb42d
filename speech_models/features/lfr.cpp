/*
 * Stacks consecutive feature rows into wider low-frame-rate rows and normalises matrix columns in
 * place with per-column offsets and scales.
 */
#include "speech_models/features/lfr.h"

#include <algorithm>

namespace sorvanta::speech_models::features {

std::size_t lfr_row_count(std::size_t rows, std::size_t window, std::size_t shift) {
    // For 10 rows, window 7, shift 6: (10-7)/6+1 = 1 row; 6 rows give 0, and a zero window or
    // shift gives 0 instead of dividing by zero.
    if (shift == 0 || window == 0 || rows < window) return 0;
    return (rows - window) / shift + 1;
}

Matrix apply_lfr(const Matrix& features, std::size_t window, std::size_t shift) {
    const std::size_t rows = lfr_row_count(features.rows, window, shift);
    const std::size_t width = window * features.cols;
    Matrix out{rows, width, std::vector<float>(rows * width)};
    for (std::size_t z = 0; z < rows; ++z) {
        // Consecutive feature rows are contiguous, so one copy per row.
        auto first = features.values.begin() + static_cast<std::ptrdiff_t>(z * shift * features.cols);
        std::copy(first, first + static_cast<std::ptrdiff_t>(width), out.values.begin() + static_cast<std::ptrdiff_t>(z * width));
    }
    return out;
}

void apply_cmvn(Matrix& m, std::span<const float> neg_mean, std::span<const float> inv_stddev) {
    if (neg_mean.size() < m.cols || inv_stddev.size() < m.cols) return;  // refused at load; never read past the lists
    for (std::size_t r = 0; r < m.rows; ++r) {
        auto row = m.row(r);
        for (std::size_t j = 0; j < m.cols; ++j) row[j] = (row[j] + neg_mean[j]) * inv_stddev[j];
    }
}

}  // namespace sorvanta::speech_models::features
