// Saving and loading a project of 64 asset files of 256 KiB (16 MiB), next to
// copying the same files out of the asset folder and back with QFile::copy:
// the least that moving those bytes through the disk costs.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

#include "JS.h"

namespace {

const int kFiles = 64;
const int kFileSize = 256 * 1024;

QByteArray pattern(int size, unsigned seed)
{
    QByteArray data(size, '\0');
    quint32 x = seed * 2654435761u + 1;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return data;
}

// A bridge in a temporary application folder whose asset tree holds the files.
struct Workspace {
    QTemporaryDir root;
    std::unique_ptr<JS> bridge;

    Workspace()
    {
        QDir().mkpath(root.path() + "/app/data/html");
        JS::setInspectorServerPort(0);
        bridge.reset(new JS(root.path() + "/app"));
        for (int i = 0; i < kFiles; ++i) {
            const QString path = assets() + QString("/img/f%1/%2.bin").arg(i % 8).arg(i);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(pattern(kFileSize, unsigned(i)));
        }
    }
    QString assets() const { return root.path() + "/app/data/project/assets"; }
};

void setBytes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * kFileSize);
}

void BM_ProjectSaveAndLoad(benchmark::State& state)
{
    Workspace work;
    const QString file = work.root.path() + "/bench.zor";
    for (auto _ : state) {
        const QString saved = work.bridge->saveProject("{\"bench\":true}", file, QString());
        const QString loaded = work.bridge->loadProject(file, QString());
        if (!saved.contains("\"ok\"") || !loaded.contains("\"ok\"")) {
            state.SkipWithError("the project did not round-trip");
            break;
        }
    }
    setBytes(state);
}

// The reference: every asset copied out to a folder and back in.
void BM_ReferenceCopyOutAndBack(benchmark::State& state)
{
    Workspace work;
    const QString out = work.root.path() + "/copy";
    for (auto _ : state) {
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QString("/img/f%1/%2.bin").arg(i % 8).arg(i);
            QDir().mkpath(QFileInfo(out + name).absolutePath());
            QFile::remove(out + name);
            QFile::copy(work.assets() + name, out + name);
            QFile::remove(work.assets() + name);
            QFile::copy(out + name, work.assets() + name);
        }
    }
    setBytes(state);
}

} // namespace

BENCHMARK(BM_ProjectSaveAndLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReferenceCopyOutAndBack)->Unit(benchmark::kMillisecond)->UseRealTime();
