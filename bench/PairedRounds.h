// Shared pieces of the benchmark programs that time both sides in one process: paired rounds with
// medians and spreads, and a stop on the first failed step.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace bench {

inline void Must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

inline double Seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double Spread(const std::vector<double>& v) {
  return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
}

// Rounds of the two sides in turns, starting with the other side every round; prints the case's
// line "case NAME GOAL MINE_MEDIAN MINE_SPREAD PEER_MEDIAN PEER_SPREAD RATIO_MEDIAN" (seconds; the
// ratio is the median of the rounds' ratios; a goal of 0 is none). checkMine and checkPeer, when
// given, run untimed right after their side (each round's output verified before the next).
inline void Paired(const char* name, double goal, int rounds, const std::function<void()>& mine,
                   const std::function<void()>& peer, const std::function<void()>& checkMine = nullptr,
                   const std::function<void()>& checkPeer = nullptr) {
  auto side = [](const std::function<void()>& f, const std::function<void()>& check) {
    const double s = Seconds(f);
    if (check) check();
    return s;
  };
  std::vector<double> a, b, ratios;
  for (int r = 0; r < rounds; ++r) {
    double x, y;
    if (r % 2 == 0) {
      x = side(mine, checkMine);
      y = side(peer, checkPeer);
    } else {
      y = side(peer, checkPeer);
      x = side(mine, checkMine);
    }
    a.push_back(x);
    b.push_back(y);
    ratios.push_back(y > 0 ? x / y : 0);
  }
  std::printf("case %s %.1f %.5f %.5f %.5f %.5f %.3f\n", name, goal, Median(a), Spread(a), Median(b), Spread(b),
              Median(ratios));
  std::fflush(stdout);
}

}  // namespace bench
