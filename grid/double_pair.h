#pragma once

#include "grid/sse2.h"

namespace velkor {

// Two doubles computed side by side with the four IEEE operations only, so
// each lane rounds exactly as the same formula in plain double does. Formula
// templates instantiated with double and with DoublePair are therefore one
// piece of code with one result per lane. SSE2 is the baseline of both
// targets; elsewhere the pair is two plain doubles.
class DoublePair {
 public:
  DoublePair() = default;
  // Both lanes the same value.
  explicit DoublePair(double both) : v_(Splat(both)) {}

  static DoublePair Load(const double* from) { return DoublePair(LoadTwo(from)); }
  void Store(double* to) const { StoreTwo(to, v_); }

  friend DoublePair operator+(DoublePair a, DoublePair b) { return DoublePair(Add(a.v_, b.v_)); }
  friend DoublePair operator-(DoublePair a, DoublePair b) { return DoublePair(Sub(a.v_, b.v_)); }
  friend DoublePair operator*(DoublePair a, DoublePair b) { return DoublePair(Mul(a.v_, b.v_)); }
  friend DoublePair operator/(DoublePair a, DoublePair b) { return DoublePair(Div(a.v_, b.v_)); }

 private:
#ifdef VELKOR_HAVE_SSE2
  using Lanes = __m128d;
  static Lanes Splat(double x) { return _mm_set1_pd(x); }
  static Lanes LoadTwo(const double* p) { return _mm_loadu_pd(p); }
  static void StoreTwo(double* p, Lanes v) { _mm_storeu_pd(p, v); }
  static Lanes Add(Lanes a, Lanes b) { return _mm_add_pd(a, b); }
  static Lanes Sub(Lanes a, Lanes b) { return _mm_sub_pd(a, b); }
  static Lanes Mul(Lanes a, Lanes b) { return _mm_mul_pd(a, b); }
  static Lanes Div(Lanes a, Lanes b) { return _mm_div_pd(a, b); }
#else
  struct Lanes {
    double lo, hi;
  };
  static Lanes Splat(double x) { return {x, x}; }
  static Lanes LoadTwo(const double* p) { return {p[0], p[1]}; }
  static void StoreTwo(double* p, Lanes v) { p[0] = v.lo, p[1] = v.hi; }
  static Lanes Add(Lanes a, Lanes b) { return {a.lo + b.lo, a.hi + b.hi}; }
  static Lanes Sub(Lanes a, Lanes b) { return {a.lo - b.lo, a.hi - b.hi}; }
  static Lanes Mul(Lanes a, Lanes b) { return {a.lo * b.lo, a.hi * b.hi}; }
  static Lanes Div(Lanes a, Lanes b) { return {a.lo / b.lo, a.hi / b.hi}; }
#endif
  explicit DoublePair(Lanes v) : v_(v) {}

  Lanes v_;
};

}  // namespace velkor
