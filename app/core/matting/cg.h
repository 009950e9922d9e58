// Conjugate-gradient solve of the matting system: a Jacobi-preconditioned
// run, then an incomplete-LU preconditioned run when the first does not
// converge.
#pragma once

#include "app/core/matting/laplacian.h"
#include "app/core/matting/matting.h"
#include "app/core/matting/thread_fit.h"

#include <Eigen/Core>

#include <functional>

namespace tessaly {

// Solves A x = b (A square, sparse, symmetric) from x = 0. A run stops when
// the norm of its running residual is strictly below rtol · ‖b‖₂, checked
// before each iteration, and fails after maxiter iterations. Throws
// MattingError "CG 求解未收敛 (info=<status>)" when both runs fail; an
// incomplete LU that cannot be built or run counts as a failed second run.
Eigen::VectorXd _solve_cg(const SparseRowMatrix& A, const Eigen::VectorXd& b, int maxiter, double rtol,
                          MattingStats* stats = nullptr);

// The same for L_U x = b of an unknown system, with the Jacobi run on the
// stencils, split between threads: a fixed count, or with 0 a count fitted
// to the CPUs that are free (thread_fit.h). When a helper thread cannot be
// started it runs on the calling thread alone. The result does not depend on
// the number of threads, nor on a change of it during the solve.
Eigen::VectorXd _solve_cg_stencil(const UnknownSystem& sys, int maxiter, double rtol, MattingStats* stats = nullptr,
                                  int threads = 0);

// The count to take up one iteration after `iteration`, from 1 to the
// solve's max_threads, given the times of `iteration`. Called on the calling
// thread between barriers: it must not throw.
using NextThreads = std::function<int(int iteration, const IterationTimes& times)>;

// The same with up to max_threads: first_threads at first, and then the
// counts next_threads gives.
Eigen::VectorXd _solve_cg_stencil(const UnknownSystem& sys, int maxiter, double rtol, MattingStats* stats,
                                  int max_threads, int first_threads, const NextThreads& next_threads);

// L_U · v with the stencils (serial; for tests).
Eigen::VectorXd unknown_product(const UnknownSystem& sys, const Eigen::VectorXd& v);

}  // namespace tessaly
