#include "app/core/matting/cg.h"

#include "app/core/matting/spin_barrier.h"
#include "app/utils/cpu_count.h"

#include <Eigen/IterativeLinearSolvers>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaly {

namespace {

// Dot products are summed over blocks of CHUNK rows, then over the blocks in
// order: the same sums, and so the same result, whatever the thread count.
constexpr int CHUNK = 256;

struct CgRun {
  int status = 0;
  int iterations = 0;
  int threads = 1;  // the count it started with
  int rounds = 1;   // of one count each
};

// Jacobi preconditioner entry: a zero or non-finite diagonal counts as 1.
double jacobi_diag(double d) {
  return std::isfinite(d) && d != 0.0 ? d : 1.0;
}

// Preconditioned CG from x = 0 with Eigen's products; precond(r) gives z.
template <class Matrix, class Precond>
CgRun serial_cg(const Matrix& A, const Eigen::VectorXd& b, const Precond& precond, int maxiter, double tol,
                Eigen::VectorXd& x) {
  x = Eigen::VectorXd::Zero(b.size());
  Eigen::VectorXd r = b, z, p, q;
  double rho_prev = 0.0;
  for (int it = 0; it < maxiter; ++it) {
    if (r.norm() < tol) return CgRun{0, it};
    z = precond(r);
    const double rho = r.dot(z);
    if (it == 0)
      p = z;
    else
      p = p * (rho / rho_prev) + z;
    q = A * p;
    const double alpha = rho / p.dot(q);
    x += alpha * p;
    r -= alpha * q;
    rho_prev = rho;
  }
  return CgRun{maxiter, maxiter};
}

// The shared frame of both solves: zero right-hand side, tolerance, the
// first run (first_run(tol, x) → CgRun), then the incomplete-LU run on
// make_matrix(), then the failure.
template <class FirstRun, class MakeMatrix>
Eigen::VectorXd solve_with_fallback(const Eigen::VectorXd& b, int maxiter, double rtol, MattingStats* stats,
                                    const FirstRun& first_run, const MakeMatrix& make_matrix) {
  auto report = [&](const CgRun& run, bool fallback) {
    if (stats) {
      stats->iterations = run.iterations;
      stats->status = run.status;
      stats->ilu_fallback = fallback;
    }
  };
  const double bnorm = b.norm();
  if (bnorm == 0.0) {
    report(CgRun{}, false);
    if (stats) stats->threads = stats->rounds = 0;
    return Eigen::VectorXd::Zero(b.size());
  }
  const double tol = rtol * bnorm;

  Eigen::VectorXd x;
  CgRun last = first_run(tol, x);
  if (stats) {
    stats->threads = last.threads;
    stats->rounds = last.rounds;
  }
  if (last.status == 0) {
    report(last, false);
    return x;
  }
  try {
    const Eigen::SparseMatrix<double> A = make_matrix();
    Eigen::IncompleteLUT<double> ilu;
    ilu.setDroptol(1e-4);
    ilu.setFillfactor(20);
    ilu.compute(A);
    if (ilu.info() != Eigen::Success) throw std::runtime_error("incomplete LU failed");
    const auto precond = [&](const Eigen::VectorXd& r) -> Eigen::VectorXd { return ilu.solve(r); };
    const CgRun second = serial_cg(A, b, precond, maxiter, tol, x);
    last = second;
    if (second.status == 0) {
      report(second, true);
      return x;
    }
  } catch (...) {
    // An incomplete LU that cannot be built or run counts as a run that did
    // not converge (documented in cg.h): the first run's status is reported
    // and MattingError thrown below.
  }
  report(last, true);
  throw MattingError("CG 求解未收敛 (info=" + std::to_string(last.status) + ")");
}

// Stencil products. c points at a row pair's block of coef (entries
// interleaved), p at the row's own cell of the grid. With radius 1 each row
// keeps one running sum per stencil column, added as
// ((s0 + s1) + (s2 + s3)) + s4; the SSE2 form holds the two rows of a pair in
// the two halves of a register and gives the same bits.
inline double stencil_row5(const double* c, int lane, const double* p, std::ptrdiff_t grid_w) {
  c += lane;
  p -= 2 * grid_w + 2;
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
  for (int dy = 0; dy < 5; ++dy, c += 10, p += grid_w) {
    s0 += c[0] * p[0];
    s1 += c[2] * p[1];
    s2 += c[4] * p[2];
    s3 += c[6] * p[3];
    s4 += c[8] * p[4];
  }
  return ((s0 + s1) + (s2 + s3)) + s4;
}

inline double stencil_row_any(const double* c, int lane, const double* p, std::ptrdiff_t grid_w, int span) {
  const int reach = span / 2;
  c += lane;
  p -= reach * grid_w + reach;
  double s = 0.0;
  for (int dy = 0; dy < span; ++dy, c += 2 * span, p += grid_w)
    for (int dx = 0; dx < span; ++dx) s += c[2 * dx] * p[dx];
  return s;
}

#if defined(__SSE2__)
// Both rows of a pair; pa and pb at their cells. c is 16-byte aligned (a
// pair's block is 50 doubles from the start of coef).
inline __m128d stencil_pair5(const double* c, const double* pa, const double* pb, std::ptrdiff_t grid_w) {
  __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0;
  const bool adjacent = pb == pa + 1;
  pa -= 2 * grid_w + 2;
  if (adjacent) {  // neighbours on the grid: one load serves both rows
#pragma GCC unroll 5
    for (int dy = 0; dy < 5; ++dy, c += 10, pa += grid_w) {
      s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_load_pd(c), _mm_loadu_pd(pa)));
      s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_load_pd(c + 2), _mm_loadu_pd(pa + 1)));
      s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_load_pd(c + 4), _mm_loadu_pd(pa + 2)));
      s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_load_pd(c + 6), _mm_loadu_pd(pa + 3)));
      s4 = _mm_add_pd(s4, _mm_mul_pd(_mm_load_pd(c + 8), _mm_loadu_pd(pa + 4)));
    }
  } else {
    pb -= 2 * grid_w + 2;
    auto both = [](const double* x, const double* y) { return _mm_loadh_pd(_mm_load_sd(x), y); };
#pragma GCC unroll 5
    for (int dy = 0; dy < 5; ++dy, c += 10, pa += grid_w, pb += grid_w) {
      s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_load_pd(c), both(pa, pb)));
      s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_load_pd(c + 2), both(pa + 1, pb + 1)));
      s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_load_pd(c + 4), both(pa + 2, pb + 2)));
      s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_load_pd(c + 6), both(pa + 3, pb + 3)));
      s4 = _mm_add_pd(s4, _mm_mul_pd(_mm_load_pd(c + 8), both(pa + 4, pb + 4)));
    }
  }
  return _mm_add_pd(_mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3)), s4);
}
#endif

// Products of rows k and k + 1 (k even) into out[0], out[1]; pg is the grid.
// With last set only row k exists.
template <int SPAN>
inline void stencil_pair(const UnknownSystem& sys, int k, bool last, const double* pg, double* out) {
  const double* c = sys.coef.data() + sys.coef_index(k, 0);
  const double* pa = pg + sys.cells[k];
  if (SPAN == 5) {
    if (last) {
      out[0] = stencil_row5(c, 0, pa, sys.grid_w);
      return;
    }
    const double* pb = pg + sys.cells[k + 1];
#if defined(__SSE2__)
    _mm_storeu_pd(out, stencil_pair5(c, pa, pb, sys.grid_w));
#else
    out[0] = stencil_row5(c, 0, pa, sys.grid_w);
    out[1] = stencil_row5(c, 1, pb, sys.grid_w);
#endif
    return;
  }
  out[0] = stencil_row_any(c, 0, pa, sys.grid_w, sys.span());
  if (!last) out[1] = stencil_row_any(c, 1, pg + sys.cells[k + 1], sys.grid_w, sys.span());
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Jacobi-preconditioned CG on the stencils, in rounds: a round runs
// iterations with one thread count, and the lead thread (the caller) ends it
// after an iteration when next_threads asks for another count; the helpers
// a round leaves out sleep until one takes them in. In a round each thread
// owns a block of whole chunks of rows. p lives on the grid, in a private
// copy per block that covers its rows and the halo of rows its stencils
// reach: the thread updates the halo from the same values as its owner, so
// the copies agree bit for bit and need no barrier of their own; a new round
// fills its copies from the gathered p. Two barriers an iteration: after the
// product (p·Ap) and after the vector updates (r·r, r·z). Sums over a chunk
// keep even and odd rows apart, as the vector form does, and every sum is
// taken per chunk and then over the chunks in order: neither the count nor
// its changes alter a bit of the result.
class StencilCg {
 public:
  StencilCg(const UnknownSystem& sys, int max_threads)
      : sys_(sys),
        n_(int(sys.pixels.size())),
        nchunks_((n_ + CHUNK - 1) / CHUNK),
        blocks_(max_threads),
        work_(max_threads) {
    const int ss = sys.stencil_size();
    d_.resize(n_);
    for (int k = 0; k < n_; ++k) d_[k] = jacobi_diag(sys.coef[sys.coef_index(k, ss / 2)]);
    x_ = Eigen::VectorXd::Zero(n_);
    r_ = sys.b;
    z_ = Eigen::VectorXd::Zero(n_);
    p_ = Eigen::VectorXd::Zero(n_);
    q_ = Eigen::VectorXd::Zero(n_ + 1);
    pq_.assign(nchunks_, 0.0);
    rr_.assign(nchunks_, 0.0);
    rz_.assign(nchunks_, 0.0);
  }

  // Opens the first round, of `threads`, before the helpers exist: those in
  // it take it up at once when started, none woken together with the others
  // (the system may stack threads woken at one moment on one CPU).
  void open_first(int threads) {
    open(Round{1, std::clamp(threads, 1, int(blocks_.size())), 0, 0.0});
    first_threads_ = round_.threads;
  }

  // The lead's part: starts the helpers, then runs the rounds until the
  // solve ends.
  void lead(int maxiter, double tol, const NextThreads& next_threads) {
    started_.store(1, std::memory_order_release);
    Round round = round_;
    while (run_round(0, round, maxiter, tol, &next_threads) == End::Refit) {
      round = next_;
      open(round);
    }
    close();
  }

  // Helper t's part: the rounds that take it in, until the solve ends.
  void help(int t, int maxiter, double tol) {
    while (started_.load(std::memory_order_acquire) == 0) std::this_thread::yield();
    int seen = 0;
    for (;;) {
      Round round;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        rounds_.wait(lock, [&] { return over_ || (round_.number != seen && t < round_.threads); });
        if (over_) return;
        seen = round_.number;
        round = round_;
      }
      if (run_round(t, round, maxiter, tol, nullptr) == End::Solved) return;
    }
  }

  // Ends the solve: the helpers leave, also before it started (a helper
  // could not be created, or the lead failed).
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      over_ = true;
    }
    started_.store(-1, std::memory_order_release);
    rounds_.notify_all();
  }

  CgRun result() const { return result_; }
  Eigen::VectorXd& x() { return x_; }

 private:
  struct Block {
    int lo = 0, hi = 0;            // own rows
    int halo_lo = 0, halo_hi = 0;  // rows whose p the own rows read
    long long base = 0;            // grid cell of p[0]
    NoInitVector<double> p;
  };
  // A round: its number, its count, its first iteration and the ρ of the
  // iteration before.
  struct Round {
    int number = 0;
    int threads = 1;
    int first_iteration = 0;
    double rho_prev = 0.0;
  };
  enum class End { Solved, Refit };

  // Lays out a round's blocks and publishes it (lead only, between rounds),
  // then wakes the helpers. Allocates: a failure leaves the round unopened.
  void open(const Round& round) {
    for (int t = 0; t < int(blocks_.size()); ++t) place_block(blocks_[t], t, round.threads);
    barrier_.reset(round.threads);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      round_ = round;
    }
    if (round.threads > 1) rounds_.notify_all();
  }

  // Thread t's iterations of a round; every thread takes the same decisions
  // from the same sums, and the end of the round from ended_. Each thread
  // times its work; after each iteration the lead hands the slowest work to
  // next_threads and ends the round one iteration later when the count
  // changes.
  End run_round(int t, const Round& round, int maxiter, double tol, const NextThreads* next_threads) {
    Block& blk = blocks_[t];
    clear_stencils(blk);
    if (round.first_iteration == 0)
      update(blk, 0.0);
    else
      fill_halo(blk);
    barrier_.wait();
    const bool lead = t == 0;
    int chosen = round.threads;  // the lead's count for after this iteration
    double rho_prev = round.rho_prev;
    for (int it = round.first_iteration; it < maxiter; ++it) {
      const double begin = steady_seconds();
      double rr = 0.0, rho = 0.0;
      for (int c = 0; c < nchunks_; ++c) {
        rr += rr_[c];
        rho += rz_[c];
      }
      if (std::sqrt(rr) < tol) {
        if (lead) result_ = CgRun{0, it, first_threads_, round.number};
        return End::Solved;
      }
      const double beta = it == 0 ? 0.0 : rho / rho_prev;
      if (sys_.span() == 5)
        product<5>(blk, it == 0, beta);
      else
        product<0>(blk, it == 0, beta);
      const double product_end = steady_seconds();
      barrier_.wait();

      const double update_begin = steady_seconds();
      double pq = 0.0;
      for (int c = 0; c < nchunks_; ++c) pq += pq_[c];
      update(blk, rho / pq);
      rho_prev = rho;
      work_[t].seconds = (product_end - begin) + (steady_seconds() - update_begin);
      if (lead && chosen != round.threads) {
        ended_.store(round.number, std::memory_order_relaxed);
        next_ = Round{round.number + 1, chosen, it + 1, rho_prev};
      }
      barrier_.wait();
      if (ended_.load(std::memory_order_relaxed) >= round.number) return End::Refit;
      if (lead) chosen = choose(it, round.threads, begin, *next_threads);
    }
    if (lead) result_ = CgRun{maxiter, maxiter, first_threads_, round.number};
    return End::Solved;
  }

  // The lead's count after iteration `it`: next_threads given the slowest
  // work of the round's threads in it (each wrote its own before the
  // barrier), within 1 .. the solve's threads.
  int choose(int it, int threads, double begin, const NextThreads& next_threads) const {
    double slowest = 0.0;
    for (int u = 0; u < threads; ++u) slowest = std::max(slowest, work_[u].seconds);
    const int next = next_threads(it, IterationTimes{threads, begin, slowest, steady_seconds()});
    return std::clamp(next, 1, int(blocks_.size()));
  }

  // Thread t's block in a round of `threads` (none when t is not in it):
  // whole chunks, its halo, and room for its copy of p. Keeps a buffer large
  // enough; a new one is left untouched for its thread.
  void place_block(Block& blk, int t, int threads) {
    const int lo = t < threads ? std::min(n_, int((long long)nchunks_ * t / threads) * CHUNK) : 0;
    const int hi = t < threads ? std::min(n_, int((long long)nchunks_ * (t + 1) / threads) * CHUNK) : 0;
    if (lo == hi) {
      blk = Block{};
      return;
    }
    const long long reach = sys_.offset(sys_.stencil_size() - 1);
    const long long base = sys_.cells[lo] - reach;
    const long long end = sys_.cells[hi - 1] + reach + 1;
    if (blk.p.size() < std::size_t(end - base)) {
      blk.p = NoInitVector<double>();
      blk.p.resize(std::size_t(end - base));
    }
    blk.lo = lo;
    blk.hi = hi;
    blk.base = base;
    blk.halo_lo = int(std::lower_bound(sys_.cells.begin(), sys_.cells.end(), base) - sys_.cells.begin());
    blk.halo_hi = int(std::lower_bound(sys_.cells.begin(), sys_.cells.end(), end) - sys_.cells.begin());
  }

  // Zeroes the grid cells the own rows' stencils read (p = 0 there until
  // updated, and 0 for good at cells that hold no unknown); the thread
  // touches a new buffer's memory first.
  void clear_stencils(Block& blk) {
    double* pg = blk.p.data() - blk.base;
    const int span = sys_.span();
    for (int k = blk.lo; k < blk.hi; ++k)
      for (int dy = 0; dy < span; ++dy) {
        double* row = pg + sys_.cells[k] + sys_.offset(dy * span);
        std::fill(row, row + span, 0.0);
      }
  }

  // A later round's copy of p over the halo: the p of the last iteration,
  // as the rows' owners gathered it.
  void fill_halo(Block& blk) {
    double* pg = blk.p.data() - blk.base;
    for (int j = blk.halo_lo; j < blk.halo_hi; ++j) pg[sys_.cells[j]] = p_[j];
  }

  // p = z (first) or p·β + z over the halo, a chunk ahead of the rows that
  // read it; q = A p over the own rows, a pair at a time, and p·q per chunk.
  template <int SPAN>
  void product(Block& blk, bool first, double beta) {
    const int* cells = sys_.cells.data();
    const long long reach = sys_.offset(sys_.stencil_size() - 1);
    double* pg = blk.p.data() - blk.base;
    const double* z = z_.data();
    double* p = p_.data();
    double* q = q_.data();
    int ready = blk.halo_lo;
    for (int c0 = blk.lo; c0 < blk.hi; c0 += CHUNK) {
      const int c1 = std::min(blk.hi, c0 + CHUNK);
      double pq[2] = {0.0, 0.0};
#if defined(__SSE2__)
      __m128d pq2 = _mm_setzero_pd();
#endif
      const long long need = cells[c1 - 1] + reach;
      for (; ready < blk.halo_hi && cells[ready] <= need; ++ready) {
        double& pv = pg[cells[ready]];
        pv = first ? z[ready] : pv * beta + z[ready];
      }
      for (int k = c0; k < c1; k += 2) {
        const bool last = k + 1 == c1;
#if defined(__SSE2__)
        if (SPAN == 5 && !last) {  // kept in registers: no store-to-load round trip
          const __m128d qv =
              stencil_pair5(sys_.coef.data() + sys_.coef_index(k, 0), pg + cells[k], pg + cells[k + 1], sys_.grid_w);
          const __m128d pv = _mm_loadh_pd(_mm_load_sd(pg + cells[k]), pg + cells[k + 1]);
          _mm_storeu_pd(q + k, qv);
          _mm_storeu_pd(p + k, pv);
          pq2 = _mm_add_pd(pq2, _mm_mul_pd(pv, qv));
          continue;
        }
#endif
        stencil_pair<SPAN>(sys_, k, last, pg, q + k);
        p[k] = pg[cells[k]];
        pq[0] += p[k] * q[k];
        if (!last) {
          p[k + 1] = pg[cells[k + 1]];
          pq[1] += p[k + 1] * q[k + 1];
        }
      }
#if defined(__SSE2__)
      double lanes[2];
      _mm_storeu_pd(lanes, pq2);
      pq[0] += lanes[0];
      pq[1] += lanes[1];
#endif
      pq_[c0 / CHUNK] = pq[0] + pq[1];
    }
  }

  // x += αp, r −= αq, z = r / d over the own rows; r·r and r·z per chunk.
  void update(const Block& blk, double alpha) {
    const double* p = p_.data();
    const double* q = q_.data();
    const double* d = d_.data();
    double* x = x_.data();
    double* r = r_.data();
    double* z = z_.data();
    for (int c0 = blk.lo; c0 < blk.hi; c0 += CHUNK) {
      const int c1 = std::min(blk.hi, c0 + CHUNK);
      int k = c0;
      double rr[2] = {0.0, 0.0}, rz[2] = {0.0, 0.0};
#if defined(__SSE2__)
      const __m128d a = _mm_set1_pd(alpha);
      __m128d rr2 = _mm_setzero_pd(), rz2 = rr2;
      for (; k + 2 <= c1; k += 2) {
        _mm_storeu_pd(x + k, _mm_add_pd(_mm_loadu_pd(x + k), _mm_mul_pd(a, _mm_loadu_pd(p + k))));
        const __m128d rv = _mm_sub_pd(_mm_loadu_pd(r + k), _mm_mul_pd(a, _mm_loadu_pd(q + k)));
        const __m128d zv = _mm_div_pd(rv, _mm_loadu_pd(d + k));
        _mm_storeu_pd(r + k, rv);
        _mm_storeu_pd(z + k, zv);
        rr2 = _mm_add_pd(rr2, _mm_mul_pd(rv, rv));
        rz2 = _mm_add_pd(rz2, _mm_mul_pd(rv, zv));
      }
      _mm_storeu_pd(rr, rr2);
      _mm_storeu_pd(rz, rz2);
#endif
      for (; k < c1; ++k) {
        x[k] += alpha * p[k];
        r[k] -= alpha * q[k];
        z[k] = r[k] / d[k];
        rr[k & 1] += r[k] * r[k];
        rz[k & 1] += r[k] * z[k];
      }
      rr_[c0 / CHUNK] = rr[0] + rr[1];
      rz_[c0 / CHUNK] = rz[0] + rz[1];
    }
  }

  const UnknownSystem& sys_;
  const int n_, nchunks_;
  std::vector<Block> blocks_;  // one per thread; a round uses the first round.threads
  struct alignas(64) WorkTime {
    double seconds = 0.0;
  };
  std::vector<WorkTime> work_;             // each thread's work in its last iteration
  Eigen::VectorXd d_, x_, r_, z_, p_, q_;  // p_: the own rows' p, gathered from the grid
  std::vector<double> pq_, rr_, rz_;       // per chunk
  SpinBarrier<> barrier_;
  int first_threads_ = 1;
  CgRun result_;
  // The lead's choice after each iteration: the number of the last round it
  // ended (it only grows, so a thread late to look still finds its round
  // ended), and the round that follows.
  std::atomic<int> ended_{0};
  Round next_;
  // The open round, for the helpers.
  std::mutex mutex_;
  std::condition_variable rounds_;
  Round round_;  // guarded by mutex_
  bool over_ = false;
  std::atomic<int> started_{0};  // 1 once the helpers may start, -1 when they must leave
};

CgRun stencil_cg(const UnknownSystem& sys, int maxiter, double tol, Eigen::VectorXd& x, int max_threads,
                 int first_threads, const NextThreads& next_threads) {
  StencilCg cg(sys, max_threads);
  cg.open_first(first_threads);
  std::vector<std::thread> helpers;
  try {
    for (int t = 1; t < max_threads; ++t) helpers.emplace_back([&, t] { cg.help(t, maxiter, tol); });
  } catch (...) {
    // A helper thread that cannot be started: the documented fallback (cg.h)
    // is the same solve on the calling thread alone, with the same result.
    cg.close();
    for (std::thread& th : helpers) th.join();
    return stencil_cg(sys, maxiter, tol, x, 1, 1, [](int, const IterationTimes&) { return 1; });
  }
  try {
    cg.lead(maxiter, tol, next_threads);
  } catch (...) {
    // A round that could not be laid out (memory): the helpers leave, and
    // the failure goes to the caller as any other would.
    cg.close();
    for (std::thread& th : helpers) th.join();
    throw;
  }
  for (std::thread& th : helpers) th.join();
  x = std::move(cg.x());
  return cg.result();
}

}  // namespace

Eigen::VectorXd _solve_cg(const SparseRowMatrix& A, const Eigen::VectorXd& b, int maxiter, double rtol,
                          MattingStats* stats) {
  if (A.rows() != A.cols() || b.size() != A.rows()) throw std::invalid_argument("方程组尺寸不一致");
  const auto jacobi = [&](double tol, Eigen::VectorXd& x) {
    const Eigen::VectorXd d = A.diagonal().unaryExpr(&jacobi_diag);
    const auto precond = [&](const Eigen::VectorXd& r) -> Eigen::VectorXd { return r.cwiseQuotient(d); };
    return serial_cg(A, b, precond, maxiter, tol, x);
  };
  return solve_with_fallback(b, maxiter, rtol, stats, jacobi, [&] { return Eigen::SparseMatrix<double>(A); });
}

Eigen::VectorXd _solve_cg_stencil(const UnknownSystem& sys, int maxiter, double rtol, MattingStats* stats,
                                  int threads) {
  if (threads > 0) {
    return _solve_cg_stencil(sys, maxiter, rtol, stats, threads, threads,
                             [threads](int, const IterationTimes&) { return threads; });
  }
  const int cap = solve_thread_cap(usable_cpu_count(), int(sys.pixels.size()));
  ThreadFit fit(cap, solve_thread_start(cap, cap > 1 ? free_cpu_count() : std::nullopt));
  return _solve_cg_stencil(sys, maxiter, rtol, stats, cap, fit.threads(), [&fit](int, const IterationTimes& times) {
    const int next = fit.after_iteration(times);
    return fit.wants_look() ? fit.after_look(free_cpu_count()) : next;
  });
}

Eigen::VectorXd _solve_cg_stencil(const UnknownSystem& sys, int maxiter, double rtol, MattingStats* stats,
                                  int max_threads, int first_threads, const NextThreads& next_threads) {
  const int n = int(sys.pixels.size());
  max_threads = std::clamp(max_threads, 1, std::max(1, (n + CHUNK - 1) / CHUNK));
  const auto jacobi = [&](double tol, Eigen::VectorXd& x) {
    return stencil_cg(sys, maxiter, tol, x, max_threads, first_threads, next_threads);
  };
  return solve_with_fallback(sys.b, maxiter, rtol, stats, jacobi,
                             [&] { return Eigen::SparseMatrix<double>(unknown_matrix(sys)); });
}

Eigen::VectorXd unknown_product(const UnknownSystem& sys, const Eigen::VectorXd& v) {
  const int n = int(sys.pixels.size());
  std::vector<double> grid(std::size_t(sys.grid_w) * sys.grid_h, 0.0);
  for (int k = 0; k < n; ++k) grid[sys.cells[k]] = v[k];
  Eigen::VectorXd out(n + 1);
  for (int k = 0; k < n; k += 2) {
    if (sys.span() == 5)
      stencil_pair<5>(sys, k, k + 1 == n, grid.data(), out.data() + k);
    else
      stencil_pair<0>(sys, k, k + 1 == n, grid.data(), out.data() + k);
  }
  return out.head(n);
}

}  // namespace tessaly
