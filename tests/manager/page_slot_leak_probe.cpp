// A page calls a slot of an object added to its window, the way the page
// calls the bridge. With "leak" the slot loses a block of 4321 bytes, and
// the run must end with LeakSanitizer's report of it under the options the
// manager's suites run with; with "clean" it loses nothing and the run must
// end cleanly. Together they show that the suppressions hide what the web
// engine keeps, and not what a slot reached from a page loses.
#include <QApplication>
#include <QObject>
#include <QSignalSpy>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <cstdio>
#include <cstring>

class LeakingSlots : public QObject {
    Q_OBJECT

public:
    explicit LeakingSlots(bool leak, QObject* parent = nullptr) : QObject(parent), m_leak(leak) {}

    int calls() const { return m_calls; }

public slots:
    // Deliberately loses its block: nothing keeps the pointer. Defined here,
    // beside its moc code, so that it may be inlined into it: its block's
    // stack is as short above QtWebKit's frames as any slot's can be.
    int takeBlock()
    {
        ++m_calls;
        char* block = new char[4321];
        std::memset(block, 0x5A, 4321);
        const int first = block[0];
        if (!m_leak)
            delete[] block;
        return first;
    }

private:
    const bool m_leak;
    int m_calls = 0;
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool leak = argc > 1 && std::strcmp(argv[1], "leak") == 0;
    if (argc < 2 || (!leak && std::strcmp(argv[1], "clean") != 0)) {
        std::fprintf(stderr, "usage: %s leak|clean\n", argv[0]);
        return 2;
    }
    int answer = 0;
    {
        QWebView view;
        LeakingSlots probe(leak);
        QWebFrame* frame = view.page()->mainFrame();
        QObject::connect(frame, &QWebFrame::javaScriptWindowObjectCleared, &probe, [&] {
            frame->addToJavaScriptWindowObject("probe", &probe, QWebFrame::QtOwnership);
        });
        QSignalSpy loaded(frame, &QWebFrame::loadFinished);
        // The page's own script calls the slot while it loads.
        view.setHtml("<html><head><script>window.answer = probe.takeBlock();</script></head>"
                     "<body>probe</body></html>");
        if (loaded.isEmpty() && !loaded.wait(20000)) {
            std::fprintf(stderr, "the page never loaded\n");
            return 3;
        }
        answer = frame->evaluateJavaScript("window.answer").toInt();
        if (probe.calls() != 1 || answer != 0x5A) {
            std::fprintf(stderr, "the page did not reach the slot (calls %d, answer %d)\n", probe.calls(), answer);
            return 4;
        }
    }
    std::printf("the page reached the slot, which %s its block\n", leak ? "lost" : "freed");
    // The leak check ends the program without flushing.
    std::fflush(stdout);
    return 0;
}

#include "page_slot_leak_probe.moc"
