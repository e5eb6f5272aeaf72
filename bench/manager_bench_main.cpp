// The main of the manager's benchmarks: the bridge is a widget and needs a
// QApplication, which Google Benchmark's own main does not start.
#include <QApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Without a display the bridge draws off screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules("default.debug=false");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
