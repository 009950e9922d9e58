// Start-up time of the real program: launches `tessaly` (beside this program)
// RUNS times with TESSALY_EXIT_AFTER_SHOW=1, which makes it quit as soon as
// its main window is shown, and times each run from the launch to the exit
// (so the figure also holds the program's shut-down). Prints every run and,
// on its last line, seconds=MEDIAN.
//
//   bench_startup [RUNS]      (QT_QPA_PLATFORM=offscreen unless set)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
  const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tessaly"));

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TESSALY_EXIT_AFTER_SHOW"), QStringLiteral("1"));
  if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) env.insert(QStringLiteral("QT_QPA_PLATFORM"), "offscreen");

  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
      std::fprintf(stderr, "run %d of %s failed\n", i + 1, qPrintable(program));
      return 1;
    }
    seconds.push_back(static_cast<double>(t.nsecsElapsed()) / 1e9);
    std::printf("run=%d seconds=%.3f\n", i + 1, seconds.back());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("runs=%d seconds=%.3f\n", runs, seconds[seconds.size() / 2]);
  return 0;
}
