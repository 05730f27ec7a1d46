// Runs a command several times and prints the wall-clock median, minimum and
// maximum and the largest peak resident set size, as the operating system
// reports them for the child process.
//
//   measure RUNS OUTFILE -- COMMAND ARGS...
//
// The command's standard output goes to OUTFILE (use /dev/null to drop it).
// Output: "median_s min_s max_s peak_rss_kib exit_code"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: measure RUNS OUTFILE -- COMMAND ARGS...\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const char* outPath = argv[2];
  std::vector<double> times;
  long peak = 0;
  int code = 0;
  for (int i = 0; i < runs; i++) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 1;
    }
    if (pid == 0) {
      int fd = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      close(fd);
      execvp(argv[4], argv + 4);
      _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (wait4(pid, &status, 0, &ru) < 0) {
      std::perror("wait4");
      return 1;
    }
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peak = std::max(peak, ru.ru_maxrss);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::sort(times.begin(), times.end());
  double median = times.size() % 2 ? times[times.size() / 2]
                                   : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
  std::printf("%.4f %.4f %.4f %ld %d\n", median, times.front(), times.back(), peak, code);
  return 0;
}
