// The trace log in a log storm: log messages of about 80 characters handed to
// LogTextViewer::newMessage, against QPlainTextEdit::appendPlainText of the
// same texts into a display of the same limit, both shown (offscreen) and
// painted after every 30 messages as the event loop would.
#include "BenchRatio.hpp"

#include "viewers/LogTextViewer.hpp"

#include "research/messages/LogMsg.hpp"

#include <QApplication>
#include <QPlainTextEdit>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace {

// Both loops cycle through this many distinct texts with a modulo, so message 64 carries text 0
// again. The texts are built before timing starts.
constexpr int kLogBenchTexts = 64;
constexpr int kLogBenchPaintEvery = 30;

std::vector<std::string> logBenchTexts()
{
    std::vector<std::string> texts;
    for (int i = 0; i < kLogBenchTexts; ++i) {
        // The blanks at both ends leave something to trim: the viewer is handed the texts with
        // them still on, while the baseline trims its copies ahead of its loop.
        texts.push_back("  Tcp.cpp: received " + std::to_string(1000 + i * 37) +
                        " bytes from the scanner, telegram " + std::to_string(i) + " of the burst  ");
    }
    return texts;
}

void BM_LogTextViewerNewMessage(benchmark::State& state)
{
    LogTextViewer viewer(nullptr, "Trace Log", nullptr);
    viewer.resize(600, 400);
    viewer.show();
    std::vector<ConstSerializablePtr> messages;
    for (const std::string& text : logBenchTexts()) {
        messages.push_back(boost::make_shared<vard::research::LogMsg>(text, vard::research::TLNote));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        viewer.newMessage(messages[i % messages.size()], 1);
        // Counting before testing puts the first paint after message 30 rather than after message
        // 0. Painting falls within the timed part on both sides.
        if (++i % kLogBenchPaintEvery == 0) {
            QApplication::processEvents();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainTextEditAppend(benchmark::State& state)
{
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    // Without the limit the document would grow with the iteration count, and the cost of an
    // append would depend on how long the benchmark runs.
    edit.setMaximumBlockCount(LogTextViewer::kMaxLines);
    edit.resize(600, 400);
    edit.show();
    std::vector<QString> texts;
    for (const std::string& text : logBenchTexts()) {
        texts.push_back(QString::fromStdString(text).trimmed());
    }
    std::size_t i = 0;
    for (auto _ : state) {
        edit.appendPlainText(texts[i % texts.size()]);
        if (++i % kLogBenchPaintEvery == 0) {
            QApplication::processEvents();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_LogTextViewerNewMessage);
BENCHMARK(BM_PlainTextEditAppend);

int main(int argc, char** argv)
{
    // The platform is read when QApplication is constructed, so the variable must be set before
    // that. A value already given in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchratio::addRatio("BM_LogTextViewerNewMessage", "BM_PlainTextEditAppend");
    return benchratio::runAll(argc, argv);
}
