#pragma once
// Thin owners of kissfft plans (real-input and complex), so that plans are
// made once and freed with their owner. Transforms are unnormalised.
// Thread: a plan is immutable after creation and may be shared; the buffers
// passed in belong to the caller.

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace vorla_framework::media::processing::dsp {

// Real-to-complex forward (n reals -> n/2+1 bins) and complex-to-real inverse
// (n/2+1 bins -> n reals, not scaled by 1/n). n must be even.
class RealFft {
 public:
  explicit RealFft(std::size_t n);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::size_t size() const { return n_; }
  void forward(std::span<const float> in, std::span<std::complex<float>> out) const;
  void inverse(std::span<const std::complex<float>> in, std::span<float> out) const;

 private:
  std::size_t n_;
  void* fwd_;
  void* inv_;
};

// Complex forward transform of n points.
class ComplexFft {
 public:
  explicit ComplexFft(std::size_t n);
  ~ComplexFft();
  ComplexFft(const ComplexFft&) = delete;
  ComplexFft& operator=(const ComplexFft&) = delete;

  std::size_t size() const { return n_; }
  void forward(std::span<const std::complex<float>> in, std::span<std::complex<float>> out) const;

 private:
  std::size_t n_;
  void* plan_;
};

}  // namespace vorla_framework::media::processing::dsp
