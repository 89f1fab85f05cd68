// Continuous-corner rounded box: a signed distance (negative inside) whose
// corner blends from a circular arc (s = 0) toward a curvature-continuous
// profile (s = 1). Included by shaders that mask against a surface's shape;
// the ripple tests mirror it in C++.
//
// p: point from the box centre; h: half extent; radius: corner radius;
// s: smoothing in [0, 1].

const float CC_ANCHOR = 0.86840694;
const float CC_TAIL_SPAN = 0.66025806;
const float CC_TAIL_END = 0.31182454;
const float CC_TAIL_B = 0.22008602;
const float CC_ARC_INSET = 0.07491139;
const float CC_ARC_SPAN = 0.39356319;
const vec4 CC_ARC = vec4(0.41225282, 0.53665178, 0.15666132, 0.09921095);
const float CC_SQRT2 = 1.41421356;
const float CC_INV_SQRT2 = 0.70710678;

// Height and slope of the corner profile, in units of the radius.
vec2 cc_profile(float e_n, vec2 k, float s) {
  float m = abs(e_n);
  float sigma = e_n >= 0.0 ? 1.0 : -1.0;
  vec2 smooth_p;
  if (m < CC_ARC_SPAN) {
    float q = m * m;
    smooth_p = vec2(CC_ARC.x + q * (CC_ARC.y + q * (CC_ARC.z + q * CC_ARC.w)),
                    sigma * m * (2.0 * CC_ARC.y + q * (4.0 * CC_ARC.z + 6.0 * q * CC_ARC.w)));
  } else {
    float kappa = e_n >= 0.0 ? k.x : k.y;
    float b = CC_TAIL_B * kappa;
    float c = CC_TAIL_END;
    float z = max(CC_ANCHOR + kappa * CC_TAIL_SPAN - CC_SQRT2 * m, 0.0);
    float t = z / (3.0 * b + c);
    for (int i = 0; i < 3; ++i) {
      float f = ((c * t - 3.0 * b) * t + 6.0 * b) * t - z;
      float fd = max((3.0 * c * t - 6.0 * b) * t + 6.0 * b, 1e-5);
      t = clamp(t - f / fd, 0.0, 1.0);
    }
    float fd = max((3.0 * c * t - 6.0 * b) * t + 6.0 * b, 1e-5);
    smooth_p = vec2(m + CC_SQRT2 * CC_ARC_INSET * t * t * t, sigma * (1.0 - 6.0 * CC_ARC_INSET * t * t / fd));
  }
  float rho = sqrt(max(1.0 - m * m, 0.0));
  vec2 circular = m >= CC_INV_SQRT2 ? vec2(m, sigma) : vec2(CC_SQRT2 - rho, e_n / max(rho, 1e-6));
  return mix(circular, smooth_p, s);
}

float continuous_corner_distance(vec2 p, vec2 h, float radius, float s) {
  float r = min(radius, min(h.x, h.y));
  vec2 local = h - abs(p);
  vec2 inner = max(local, vec2(0.0));
  vec2 outer = min(local, vec2(0.0));
  float e = (inner.x - inner.y) / CC_SQRT2;
  float t = (inner.x + inner.y) / CC_SQRT2;
  float m = abs(e);
  vec2 k = clamp((h / max(r, 1e-6) - CC_ANCHOR) / CC_TAIL_SPAN, vec2(0.0), vec2(1.0));
  float kappa = e >= 0.0 ? k.x : k.y;
  float g;
  if (CC_SQRT2 * m >= r * (CC_ANCHOR + kappa * CC_TAIL_SPAN)) {
    g = (m - t) / CC_SQRT2;
  } else {
    float e_n = e / r;
    float t_n = t / r;
    vec2 P = cc_profile(e_n, k, s);
    float e2 = e_n + clamp((t_n - P.x) * P.y / (1.0 + P.y * P.y), -0.5, 0.5);
    P = cc_profile(e2, k, s);
    g = -r * ((t_n - P.x) - (e_n - e2) * P.y) / sqrt(1.0 + P.y * P.y);
  }
  return max(g, -min(inner.x, inner.y)) + length(outer);
}
