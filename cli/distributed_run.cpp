/*
 * Runs a job over MPI ranks: it starts MPI, settles the thread count, passes the job runner a
 * description of the parallel run, and turns the outcome into one exit code. The runner gets two
 * hooks, one that builds the distributed solve stage and one that makes the ranks agree on a
 * failure. The stage fills a distributed matrix, scales it by its diagonal and then factorises it,
 * for a condition estimate alone or for solutions too. Its matrix calls involve the whole process
 * grid, so the ranks must go through them in the same order.
 */
#include "distributed_run.hpp"

#include "distributed.hpp"
#include "level3_forward.hpp"

#include <mpi.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

namespace hyb::cli {

namespace {

class DistributedSolveStage : public SolveStage {
public:
  DistributedSolveStage(std::function<void(const char*)> stage, int blockSize)
      : stage_(std::move(stage)), blockSize_(blockSize) {}

  Status condition(const SystemRecords& s, double omegaRe, double omegaIm, double& rcond) override {
    dist::DistMatrix z(grid_, order(s), order(s), blockSize_);
    std::vector<double> scale;
    // The scale factors are not used further here: the estimate is that of the scaled matrix.
    HYB_RETURN_IF_ERROR(fill(s, omegaRe, omegaIm, z, scale));
    stage_("factorisation");
    return dist::estimateCondition(z, rcond);
  }

  // One factorisation for the solutions and, with `rcond`, the condition estimate.
  Status solveFactored(const SystemRecords& s, double omega, const std::vector<double>& vRe,
                       const std::vector<double>& vIm, std::size_t columns,
                       std::vector<double>& xRe, std::vector<double>& xIm, double* rcond) override {
    const int n = order(s);
    if (rcond)
      *rcond = 1;
    if (n == 0 || columns == 0) {
      // One of the two counts is zero, so the product is zero and both vectors come back empty.
      xRe.assign(static_cast<std::size_t>(n) * columns, 0.0);
      xIm.assign(static_cast<std::size_t>(n) * columns, 0.0);
      return Status::ok();
    }
    dist::DistMatrix z(grid_, n, n, blockSize_);
    std::vector<double> scale;
    HYB_RETURN_IF_ERROR(fill(s, omega, 0, z, scale));
    stage_("factorisation");
    return dist::solve(z, scale, vRe.data(), vIm.data(), static_cast<int>(columns), xRe, xIm,
                       rcond);
  }

private:
  static int metalCount(const SystemRecords& s) { return s.metal ? s.metal->edgeCount : 0; }
  static int order(const SystemRecords& s) {
    return metalCount(s) + (s.dielectric ? s.dielectric->unknownCount : 0);
  }

  // Scaling reads the filled matrix and must come before the factorisation. The factors left in
  // scale belong to this z, which is why solveFactored passes both on together.
  Status fill(const SystemRecords& s, double omegaRe, double omegaIm, dist::DistMatrix& z,
              std::vector<double>& scale) {
    stage_("fill");
    HYB_RETURN_IF_ERROR(dist::fillMatrix(s.metal, s.dielectric, s.medium, omegaRe, omegaIm, z));
    return dist::scaleByDiagonal(z, scale, static_cast<std::size_t>(metalCount(s)));
  }

  std::function<void(const char*)> stage_;
  int blockSize_;
  dist::ProcessGrid grid_;
};

// The outcome of the lowest failing rank, on every rank.
void agree(int& code, std::string& message) {
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  // A rank without a failure offers size, which is above every rank number, so the minimum is the
  // lowest failing rank: with 4 ranks and failures on 2 and 3, the offers 4, 4, 2, 3 give 2. The
  // calls are collective, so every rank must enter this function, failed or not.
  int first = code != kExitOk ? rank : size;
  MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (first == size)
    return;
  int length = static_cast<int>(message.size());
  MPI_Bcast(&code, 1, MPI_INT, first, MPI_COMM_WORLD);
  // The length travels first because the receivers must resize their strings before the text
  // arrives.
  MPI_Bcast(&length, 1, MPI_INT, first, MPI_COMM_WORLD);
  message.resize(static_cast<std::size_t>(length));
  MPI_Bcast(message.data(), length, MPI_CHAR, first, MPI_COMM_WORLD);
  if (first != 0)
    message = "rank " + std::to_string(first) + ": " + message;
}

// Threads per rank: OMP_NUM_THREADS (or OPENBLAS_NUM_THREADS) when set; otherwise the machine's
// cores shared among its ranks, and no more than the cores the launcher bound this rank to.
int chooseThreads(int ranksOnMachine) {
  if (std::getenv("OMP_NUM_THREADS") || std::getenv("OPENBLAS_NUM_THREADS")) {
#ifdef HYB_HAVE_OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
  }
  // With 64 hardware threads and 8 ranks this gives 8; a rank bound to 4 cores then drops to 4
  // below. hardware_concurrency may return 0 when unknown, so the result is held at 1 or more.
  int threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) /
                                std::max(1, ranksOnMachine));
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0)
    threads = std::max(1, std::min(threads, CPU_COUNT(&mask)));
#ifdef HYB_HAVE_OPENMP
  omp_set_num_threads(threads);
#endif
  hyb_level3_set_threads(threads);
  return threads;
}

} // namespace

bool startedByMpiLauncher() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_SIZE", "PMI_RANK"}) {
    if (std::getenv(name))
      return true;
  }
  return false;
}

std::unique_ptr<SolveStage> makeDistributedSolveStage(std::function<void(const char*)> stage,
                                                      int blockSize) {
  return std::make_unique<DistributedSolveStage>(std::move(stage), blockSize);
}

int runDistributed(const std::string& job, RunOptions options, int blockSize) {
  int provided = 0;
  MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
  int rank = 0, size = 1, local = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  MPI_Comm machine;
  // Groups the ranks that can share memory, that is those on one machine; only the group's size is
  // needed, so the communicator is freed at once.
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &machine);
  MPI_Comm_size(machine, &local);
  MPI_Comm_free(&machine);

  DistributedRun run;
  run.writer = rank == 0;
  run.ranksOnMachine = local;
  // For 8 local ranks out of 32 the share is 0.25.
  run.machineShare = static_cast<double>(local) / size;
  run.agree = agree;
  // The stage is built when the runner asks for it, so its process grid is created after MPI has
  // started.
  run.makeStage = [blockSize](std::function<void(const char*)> stage) {
    return makeDistributedSolveStage(std::move(stage), blockSize);
  };
  options.distributed = &run;
  const int threads = chooseThreads(local);
  if (rank == 0 && !options.quiet && !options.checkOnly) {
    int rows = 1, cols = 1;
    dist::gridShape(size, rows, cols);
    std::printf("%d ranks (grid %d x %d, %d on this machine), block %d, %d threads per rank\n",
                size, rows, cols, local, blockSize, threads);
    std::fflush(stdout);
  }
  if (rank != 0) {
    options.quiet = true;
    if (!std::freopen("/dev/null", "w", stdout))
      std::fclose(stdout);
  }
  std::string error;
  const int code = runJobFile(job, options, error);
  // A shared failure is known to all ranks, so they can all reach MPI_Finalize; for any other,
  // waiting there could hang.
  if (code != kExitOk && !run.sharedFailure) {
    // The other ranks may wait in a collective call: end them all.
    std::fprintf(stderr, "hybmom: rank %d: %s\n", rank, error.c_str());
    std::fflush(stderr);
    MPI_Abort(MPI_COMM_WORLD, code);
  }
  if (code != kExitOk && rank == 0)
    std::fprintf(stderr, "hybmom: %s\n", error.c_str());
  MPI_Finalize();
  return code;
}

} // namespace hyb::cli
