/*
 * Wraps kissfft plans so that each object owns its plans for one fixed size and frees them on
 * destruction. Real transforms map n samples to n / 2 + 1 bins and back; the complex one runs
 * forward only. Nothing is normalised, so a real forward and inverse pass multiplies the signal by
 * n.
 */
#include "vorla_framework/media/processing/dsp/fft.hpp"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include "base/check.hpp"

namespace vorla_framework::media::processing::dsp {

// The casts below hand std::complex<float> arrays to kissfft as they are, so a kissfft built with
// double scalars must stop the build here.
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>), "kissfft complex layout");

RealFft::RealFft(std::size_t n) : n_(n) {
  QUON_CHECK(n >= 2 && n % 2 == 0, "real FFT size {} must be even", n);
  fwd_ = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
  inv_ = kiss_fftr_alloc(static_cast<int>(n), 1, nullptr, nullptr);
  QUON_CHECK(fwd_ && inv_, "real FFT plan of {} points could not be allocated", n);
}

RealFft::~RealFft() {
  kiss_fftr_free(fwd_);
  kiss_fftr_free(inv_);
}

// For n = 8 this writes 5 bins, DC to Nyquist. kissfft uses scratch memory inside the plan, so
// despite const, calls on one object must not run at the same time.
void RealFft::forward(std::span<const float> in, std::span<std::complex<float>> out) const {
  QUON_CHECK(in.size() == n_ && out.size() == n_ / 2 + 1, "forward FFT: input/output sized by the cached plan");
  kiss_fftr(static_cast<kiss_fftr_cfg>(fwd_), in.data(), reinterpret_cast<kiss_fft_cpx*>(out.data()));
}

void RealFft::inverse(std::span<const std::complex<float>> in, std::span<float> out) const {
  QUON_CHECK(in.size() == n_ / 2 + 1 && out.size() == n_, "inverse FFT: input/output sized by the cached plan");
  kiss_fftri(static_cast<kiss_fftr_cfg>(inv_), reinterpret_cast<const kiss_fft_cpx*>(in.data()), out.data());
}

ComplexFft::ComplexFft(std::size_t n) : n_(n) {
  plan_ = kiss_fft_alloc(static_cast<int>(n), 0, nullptr, nullptr);
  QUON_CHECK(plan_ != nullptr, "complex FFT plan of {} points could not be allocated", n);
}

ComplexFft::~ComplexFft() { kiss_fft_free(plan_); }

void ComplexFft::forward(std::span<const std::complex<float>> in, std::span<std::complex<float>> out) const {
  QUON_CHECK(in.size() == n_ && out.size() == n_, "complex FFT: input/output sized by the plan");
  kiss_fft(static_cast<kiss_fft_cfg>(plan_), reinterpret_cast<const kiss_fft_cpx*>(in.data()),
           reinterpret_cast<kiss_fft_cpx*>(out.data()));
}

}  // namespace vorla_framework::media::processing::dsp
