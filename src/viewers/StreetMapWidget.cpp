/*
 * Shows a web page with a map and paints the vehicle marker over it. Positions and headings enter
 * through drawMap: the position becomes a script for the page, while the heading stays here for
 * the overlay to paint. Nothing of the web engine exists until the first showEvent, where
 * ensureWebView checks whether the engine can run and either builds the view or leaves a text with
 * the reason. m_pageLoaded decides whether a script runs at once or waits in m_pendingScripts, and
 * pageLoadFinished empties that queue. A change of tile source updates proxy and request filter
 * first and then loads the page again.
 */
#include "viewers/StreetMapWidget.hpp"

#include "research/runtime/Trace.hpp"

#include <QChildEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QPainter>
#include <QPen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtDebug>

#ifdef RANGORAM_HAS_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#endif

#include <cmath>
#include <mutex>
#include <utility>

#include <unistd.h>

// Q_INIT_RESOURCE names a function in the global namespace.
static void initStreetMapQrc()
{
    // Resources linked in from a static library are not registered by themselves, and the page
    // could then not be opened.
    Q_INIT_RESOURCE(streetmap);
#ifdef RANGORAM_HAS_WEBENGINE
    Q_INIT_RESOURCE(openlayers);
#endif
}

namespace {

const char* const kModuleVersion = "1.0.0";
constexpr int kStreetMapMarkerRadius = 10;
constexpr double kStreetMapPi = 3.14159265358979323846;
// Limits the history returned by getScripts; it has no bearing on what runs in the page.
constexpr int kStreetMapScriptsKept = 100;
// Calls made before the page has loaded, kept until it has: a track of more
// than half an hour at one re-centring per 2 seconds.
constexpr int kStreetMapPendingKept = 1000;
const char* const kClearTrackScript = "clearTrack()";
const char* const kStreetMapTilePlaceholder = "/*TILE_SOURCE*/null";

// The scheme, host and port of an http or https tile template; an empty URL
// for anything else.
QUrl streetMapTileOrigin(const QString& tileSource)
{
    // Tolerant parsing copes with the braces of ${z}, ${x} and ${y}, which strict URL syntax does
    // not allow.
    const QUrl url(tileSource, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return QUrl();
    }
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}

bool streetMapSameOrigin(const QUrl& a, const QUrl& origin)
{
    // Without a tile source there is no origin, and no network address may match it.
    if (origin.isEmpty()) {
        return false;
    }
    const int defaultPort = origin.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme().toLower() == origin.scheme() && a.host().compare(origin.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort) == origin.port(defaultPort);
}

} // namespace

const char* const StreetMapWidget::kPageResource = ":/Resources/streetmap.html";

// Draws the vehicle marker over the page; lets every input through.
class StreetMapWidget::Overlay : public QWidget
{
public:
    explicit Overlay(StreetMapWidget* owner) : QWidget(owner), m_owner(owner)
    {
        // The overlay lies on top of the whole view; without this it would take the mouse events
        // meant for the map.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Keeps Qt from filling the background, which would hide the page beneath.
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // Reads the heading from the owner at paint time, so a change of heading shows once the owner
    // calls update() on the overlay.
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setPen(QPen(Qt::red, 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(markerPolygon(size(), m_owner->getHeading()), Qt::OddEvenFill);
    }

private:
    StreetMapWidget* m_owner;
};

#ifdef RANGORAM_HAS_WEBENGINE
// Lets through the page's own resources and the tiles of the tile source;
// refuses everything else. Keeps the addresses asked for.
class StreetMapWidget::RequestFilter : public QWebEngineUrlRequestInterceptor
{
public:
    explicit RequestFilter(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}

    // Called from the GUI thread while requests may be under way, hence the lock.
    void setTileOrigin(const QUrl& origin)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tileOrigin = origin;
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme().toLower();
        bool refused = false;
        {
            // The lock covers the lists and the origin, and is given back before the engine's
            // request object is told to block.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requested.append(url.toString());
            // setHtml hands the page to the engine as a data: URL, so that scheme has to pass as
            // well as qrc.
            if (scheme != QLatin1String("qrc") && scheme != QLatin1String("data") &&
                !streetMapSameOrigin(url, m_tileOrigin)) {
                refused = true;
                m_refused.append(url.toString());
            }
        }
        if (refused) {
            info.block(true);
        }
    }

    QStringList requested() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requested;
    }
    QStringList refused() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_refused;
    }

private:
    // A standard mutex: the thread checker sees its hand-overs (the
    // engine's network thread asks, the GUI thread reads).
    mutable std::mutex m_mutex;
    // Empty while there is no tile source; qrc and data are then the two schemes let through.
    QUrl m_tileOrigin;
    QStringList m_requested;
    QStringList m_refused;
};
#else
// Stands in for the nested class declared in the header; m_requestFilter stays null in this build.
class StreetMapWidget::RequestFilter
{
};
#endif

StreetMapWidget::StreetMapWidget(QWidget* parent, const QString& tileSource) : QWidget(parent)
{
    initStreetMapQrc();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The web view is made when the map is first shown (ensureWebView); until
    // then, and whenever the web engine cannot show the page, the placeholder
    // says why.
    m_placeholder = new QLabel(tr("The street map starts when it is shown."), this);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    layout->addWidget(m_placeholder);
    // The overlay is not put into the layout, since it has to cover the view and not sit beside
    // it; resizeEvent gives it its size.
    m_overlay = new Overlay(this);
    m_overlay->raise();
    // There is no view yet, so this checks and stores the source; ensureWebView uses it later.
    setTileSource(tileSource);
}

StreetMapWidget::~StreetMapWidget()
{
#ifdef RANGORAM_HAS_WEBENGINE
    // The page goes before its profile.
    delete m_view;
    m_view = nullptr;
#endif
}

const char* const StreetMapWidget::kStandardTileSource = "https://tile.openstreetmap.org/${z}/${x}/${y}.png";
const char* const StreetMapWidget::kTileSourceVariable = "RANGORAM_STREETMAP_TILESOURCE";

QString StreetMapWidget::defaultTileSource()
{
    if (qEnvironmentVariableIsSet(kTileSourceVariable)) {
        return qEnvironmentVariable(kTileSourceVariable);
    }
    return QString::fromLatin1(kStandardTileSource);
}

// Looks in three places: the environment variable, the engine's flags in the environment, and the
// program's own arguments.
bool StreetMapWidget::isSandboxDisabled()
{
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        return true;
    }
    if (qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox"))) {
        return true;
    }
    // arguments() needs an application object; before there is one, the two environment tests
    // decide.
    return QCoreApplication::instance() != nullptr &&
           QCoreApplication::arguments().contains(QLatin1String("--no-sandbox"));
}

bool StreetMapWidget::prepareProcessEnvironment(bool effectiveRoot)
{
    // A variable that is already set is left alone whatever its value, so the user's own setting
    // stays.
    if (!effectiveRoot || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        return false;
    }
    // Child processes inherit the environment, so the engine's helper sees it too.
    // isSandboxDisabled then returns true, and the root test in webEngineUnavailableReason no
    // longer stops the map.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}

// The tests run in a fixed order and the first that fails gives the text. They must come before
// any engine object is made, because some of these conditions end the process instead of returning
// an error.
QString StreetMapWidget::webEngineUnavailableReason(bool effectiveRoot)
{
#ifndef RANGORAM_HAS_WEBENGINE
    (void)effectiveRoot;
    return tr("The street map is not available in this build.");
#else
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        return tr("The street map needs a display; it is not shown on the \"%1\" platform.").arg(platform);
    }
    // Qt WebEngine needs shared OpenGL contexts, set before the application
    // object.
    if (!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)) {
        return tr("The street map is not available: OpenGL contexts were not shared when the program started.");
    }
    if (effectiveRoot && !isSandboxDisabled()) {
        return tr("The street map's web engine does not run as root with its sandbox. Start the program with "
                  "QTWEBENGINE_DISABLE_SANDBOX=1 to see the map.");
    }
    // Without its helper program the web engine ends the whole process.
    QStringList candidates;
    // A path given in the environment replaces the usual places; they are not tried as a fallback.
    if (qEnvironmentVariableIsSet("QTWEBENGINEPROCESS_PATH")) {
        candidates.append(qEnvironmentVariable("QTWEBENGINEPROCESS_PATH"));
    } else {
        candidates.append(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
                          QStringLiteral("/QtWebEngineProcess"));
        candidates.append(QCoreApplication::applicationDirPath() + QStringLiteral("/QtWebEngineProcess"));
    }
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) {
            return QString();
        }
    }
    return tr("The street map's web engine program was not found (%1).").arg(candidates.join(QStringLiteral(", ")));
#endif
}

// The label is updated on each call, but the log gets a line when the reason differs from the last
// one reported, so the same reason twice in a row is logged once.
void StreetMapWidget::showUnavailable(const QString& reason)
{
    m_placeholder->setText(reason);
    m_placeholder->show();
    if (m_reportedReason != reason) {
        m_reportedReason = reason;
        VARD_TRACE(vard::research::TLWarning) << "Street map: " << reason.toStdString() << std::endl;
    }
}

void StreetMapWidget::ensureWebView()
{
    if (m_viewTried) {
        return;
    }
    // Set before the checks, so a failed attempt is not repeated at the next show; the reason
    // found the first time stays.
    m_viewTried = true;
    const QString reason = webEngineUnavailableReason(::geteuid() == 0);
    if (!reason.isEmpty()) {
        showUnavailable(reason);
        return;
    }
#ifdef RANGORAM_HAS_WEBENGINE
    // A profile made without a storage name is off the record: cookies and cache are not written
    // to disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpUserAgent(m_profile->httpUserAgent() + QStringLiteral(" Rangoram"));
    m_requestFilter = new RequestFilter(m_profile);
    // setTileSource could not pass the origin on while the filter did not exist. It has to be in
    // place before loadPage, or the first tiles would be refused.
    m_requestFilter->setTileOrigin(streetMapTileOrigin(m_tileSource));
    m_profile->setUrlRequestInterceptor(m_requestFilter);
    m_view = new QWebEngineView(this);
    // Uses the profile above, with its request filter, and belongs to the view, so it is deleted
    // with it.
    auto* page = new QWebEnginePage(m_profile, m_view);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    m_view->setPage(page);
    // Lets eventFilter see when the view gets a child.
    m_view->installEventFilter(this);
    // installInputFilter may have been called before there was a view; the filter it stored is
    // caught up on here.
    if (m_inputFilter != nullptr) {
        m_view->installEventFilter(m_inputFilter);
    }
    // From here until loadFinished the page's functions may be missing, so runScript goes back to
    // queueing.
    connect(page, &QWebEnginePage::loadStarted, this, [this] { m_pageLoaded = false; });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        hookInputChild();
        pageLoadFinished(ok);
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                // A normal end of the page process is no failure and leaves the view as it is.
                if (status == QWebEnginePage::NormalTerminationStatus) {
                    return;
                }
                // Makes later scripts wait in the queue and not go to a page whose process is
                // gone.
                m_pageLoaded = false;
                if (m_view != nullptr) {
                    m_view->hide();
                }
                showUnavailable(tr("The street map's web engine stopped (exit code %1).").arg(exitCode));
            });
    static_cast<QVBoxLayout*>(layout())->addWidget(m_view);
    m_placeholder->hide();
    // The view was added after the overlay and would otherwise be stacked above it, hiding the
    // marker.
    m_overlay->raise();
    // setTileSource skips the lookup while there is no view, so it is made up for here, before the
    // page asks for its first tile.
    if (!m_tileSource.isEmpty()) {
        lookUpProxy(m_tileSource);
    }
    loadPage();
#endif
}

void StreetMapWidget::pageLoadFinished(bool ok)
{
    // m_pageLoaded stays false and the queue is kept, so the waiting scripts run after a later
    // load that succeeds.
    if (!ok) {
        VARD_TRACE(vard::research::TLWarning) << "Street map: the map page did not load." << std::endl;
        return;
    }
    m_pageLoaded = true;
    VARD_TRACE(vard::research::TLDebug) << "Street map: the map page has loaded." << std::endl;
#ifdef RANGORAM_HAS_WEBENGINE
    // Takes the whole queue and leaves it empty, then runs the scripts in the order they were
    // asked for, so the track is drawn in sequence.
    const QStringList pending = std::exchange(m_pendingScripts, QStringList());
    for (const QString& script : pending) {
        m_view->page()->runJavaScript(script);
    }
#endif
}

QString StreetMapWidget::getUnavailableText() const
{
    // isVisibleTo ignores whether this widget itself is on screen, so the text is also returned
    // before the map is first shown.
    return m_placeholder->isVisibleTo(this) ? m_placeholder->text() : QString();
}

void StreetMapWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come each time the widget appears; m_viewTried turns the later calls into
    // no-ops.
    ensureWebView();
}

void StreetMapWidget::setTileSource(const QString& tileSource)
{
    QString accepted = tileSource.trimmed();
    if (!accepted.isEmpty() && streetMapTileOrigin(accepted).isEmpty()) {
        VARD_TRACE(vard::research::TLWarning)
            << "Street map tile source \"" << accepted.toStdString()
            << "\" is not an http or https address; the map shows no tiles." << std::endl;
        accepted.clear();
    }
    // m_tileSource starts out empty, so the constructor's call with an empty source looks
    // unchanged; the flag lets that first call through to loadPage.
    if (accepted == m_tileSource && m_pageRequested) {
        return;
    }
    m_tileSource = accepted;
    // The proxy is looked up when a web view will ask for tiles.
    if (!m_tileSource.isEmpty() && m_view != nullptr) {
        lookUpProxy(m_tileSource);
    }
#ifdef RANGORAM_HAS_WEBENGINE
    // The filter must know the new origin before the page loads again, or it would refuse the new
    // tiles.
    if (m_requestFilter != nullptr) {
        m_requestFilter->setTileOrigin(streetMapTileOrigin(m_tileSource));
    }
#endif
    loadPage();
}

// Asks for the proxy of the tile server's origin, not of a single tile. A source without an http
// or https origin returns an empty line and changes nothing.
QString StreetMapWidget::lookUpProxy(const QString& tileSource)
{
    const QUrl origin = streetMapTileOrigin(tileSource);
    if (origin.isEmpty()) {
        return QString();
    }
    const QString address = origin.toString();
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(origin, QNetworkProxyQuery::UrlRequest));
    QString line;
    if (proxies.isEmpty()) {
        line = QStringLiteral("No QNetworkProxy found for accessing %1. Will try to access the Internet without proxy.")
                   .arg(address);
    } else if (proxies.first().type() == QNetworkProxy::NoProxy) {
        line = QStringLiteral("No QNetworkProxy found (only with NoProxy) for accessing %1. Will try to access the "
                              "Internet without proxy.")
                   .arg(address);
    } else {
        const QNetworkProxy& proxy = proxies.first();
        line = QStringLiteral("Found %1 NetworkProxy; using proxy host %2 user %3")
                   .arg(proxies.size())
                   .arg(proxy.hostName(), proxy.user());
        // Applies to the whole program, not just to this widget. The web engine takes its proxy
        // from here, which is why callers look it up before loading the page.
        QNetworkProxy::setApplicationProxy(proxy);
    }
    VARD_TRACE(vard::research::TLDebug) << line.toStdString() << std::endl;
    return line;
}

QString StreetMapWidget::pageText(const QString& tileSource)
{
    QFile file{QString::fromLatin1(kPageResource)};
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        VARD_TRACE(vard::research::TLError) << "Could not open HTML file " << kPageResource
                                            << " for streetmap visualization" << std::endl;
        return QString();
    }
    QString page = QString::fromUtf8(file.readAll());
    // The placeholder includes the word null, so without a source the page gets a plain null in
    // its place.
    QString literal = QStringLiteral("null");
    if (!tileSource.isEmpty()) {
        // A JSON string is a JavaScript string literal; "</" must not close
        // the script element.
        const QByteArray array = QJsonDocument(QJsonArray{tileSource}).toJson(QJsonDocument::Compact);
        // QJsonDocument takes an array or an object, not a bare string, so the string is wrapped
        // in an array and the brackets are cut off: ["a\"b"] becomes "a\"b", quotes and escapes
        // included. JavaScript reads <\/ as </, so the value stays the same.
        literal = QString::fromUtf8(array.mid(1, array.size() - 2)).replace(QLatin1String("</"), QLatin1String("<\\/"));
    }
    // The placeholder must match the page's text to the letter; otherwise nothing is replaced and
    // no error is raised.
    page.replace(QLatin1String(kStreetMapTilePlaceholder), literal);
    return page;
}

void StreetMapWidget::loadPage()
{
    // Set even without a view; ensureWebView calls this again once it has made one.
    m_pageRequested = true;
#ifdef RANGORAM_HAS_WEBENGINE
    if (m_view != nullptr) {
        // Lowered at once and not left to loadStarted, so a script asked for in between waits for
        // the new page.
        m_pageLoaded = false;
        m_view->setHtml(pageText(m_tileSource), QUrl(QStringLiteral("qrc:/Resources/")));
    }
#endif
}

void StreetMapWidget::runScript(const QString& script)
{
    // Recorded whether the script runs now or waits, so the history also fills while no web view
    // exists.
    m_scripts.append(script);
    if (m_scripts.size() > kStreetMapScriptsKept) {
        m_scripts.removeFirst();
    }
#ifdef RANGORAM_HAS_WEBENGINE
    // The page answers nothing the program needs. Its functions exist only
    // once it has loaded: calls before that wait (a cleared track makes the
    // calls before it moot).
    if (m_view != nullptr && m_pageLoaded) {
        m_view->page()->runJavaScript(script);
        return;
    }
#endif
    // With two jumpTo calls waiting, a clearTrack() empties the queue and is then added itself,
    // leaving one script to run.
    if (script == QLatin1String(kClearTrackScript)) {
        m_pendingScripts.clear();
    }
    m_pendingScripts.append(script);
    // The oldest call is dropped, so the latest position survives a long wait.
    if (m_pendingScripts.size() > kStreetMapPendingKept) {
        m_pendingScripts.removeFirst();
    }
}

// Fixed notation with 8 decimals avoids exponents and, as %1 ignores the locale, decimal commas
// that would split the arguments. 48.13743 and 11.57549 give jumpTo(48.13743000, 11.57549000). One
// step of the last decimal is about a millimetre on the ground in latitude.
QString StreetMapWidget::jumpToScript(double latitude, double longitude)
{
    return QStringLiteral("jumpTo(%1, %2)")
        .arg(latitude, 3, 'f', 8, QLatin1Char(' '))
        .arg(longitude, 3, 'f', 8, QLatin1Char(' '));
}

void StreetMapWidget::drawMap(double latitude, double longitude, double heading)
{
    // Checked before the heading is stored, so a bad position leaves the marker as it was. A
    // heading that is not a number is let in and handled by markerPolygon.
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) {
        return;
    }
    m_heading = heading;
    runScript(jumpToScript(latitude, longitude));
    // The page knows nothing of the heading; the marker turns because the overlay is painted
    // again.
    m_overlay->update();
}

void StreetMapWidget::reset()
{
    m_heading = 0.0;
    clearTrack();
    m_overlay->update();
}

void StreetMapWidget::clearTrack()
{
    runScript(QLatin1String(kClearTrackScript));
}

// An arrowhead around the centre of the view, where the page puts the position: tip, one rear
// corner, a notch at the centre, the other rear corner, and the tip again. At 100 by 100 and
// heading 0 the points are (50,40), (41,55), (50,50), (58,55), (50,40).
QPolygon StreetMapWidget::markerPolygon(const QSize& size, double heading)
{
    const int cx = size.width() / 2;
    const int cy = size.height() / 2;
    const double h = std::isnan(heading) ? 0.0 : heading;
    // Screen y grows downwards, so subtracting the cosine puts heading 0 at the top. Subtracting
    // the sine makes positive headings turn to the left: a quarter turn, pi/2, puts the tip 10
    // pixels left of the centre.
    auto at = [cx, cy](double a) {
        return QPoint(static_cast<int>(cx - kStreetMapMarkerRadius * std::sin(a)),
                      static_cast<int>(cy - kStreetMapMarkerRadius * std::cos(a)));
    };
    return QPolygon({at(h), at(h + 2.0 * kStreetMapPi / 3.0), QPoint(cx, cy), at(h + 4.0 * kStreetMapPi / 3.0), at(h)});
}

bool StreetMapWidget::isInputObject(const QObject* object) const
{
    // Null is ruled out first, since m_inputChild may be null and would then match.
    return object != nullptr &&
           (object == this || (m_view != nullptr && object == static_cast<const QObject*>(m_view)) ||
            object == m_inputChild || object == m_placeholder);
}

void StreetMapWidget::installInputFilter(QObject* filter)
{
    // Kept for the web view, which may be made later.
    m_inputFilter = filter;
    installEventFilter(filter);
#ifdef RANGORAM_HAS_WEBENGINE
    if (m_view != nullptr) {
        m_view->installEventFilter(filter);
    }
#endif
    m_placeholder->installEventFilter(filter);
    hookInputChild();
}

void StreetMapWidget::hookInputChild()
{
#ifdef RANGORAM_HAS_WEBENGINE
    if (m_view == nullptr) {
        return;
    }
    // The web view passes its focus to an inner widget that takes the mouse and key events, so a
    // filter on the view alone would miss them.
    QObject* child = m_view->focusProxy();
    // Several paths lead here, among them each finished load and each child added; a child already
    // known is not hooked twice.
    if (child == nullptr || child == m_inputChild) {
        return;
    }
    if (m_inputChild != nullptr && m_inputFilter != nullptr) {
        m_inputChild->removeEventFilter(m_inputFilter);
    }
    m_inputChild = child;
    // Without this m_inputChild would dangle. The comparison keeps the late end of a replaced
    // child from clearing its successor.
    connect(child, &QObject::destroyed, this, [this, child] {
        if (m_inputChild == child) {
            m_inputChild = nullptr;
        }
    });
    if (m_inputFilter != nullptr) {
        child->installEventFilter(m_inputFilter);
    }
#endif
}

QStringList StreetMapWidget::getRequestedUrls() const
{
#ifdef RANGORAM_HAS_WEBENGINE
    // The filter comes with the web view; before that the list is empty.
    if (m_requestFilter != nullptr) {
        return m_requestFilter->requested();
    }
#endif
    return {};
}

QStringList StreetMapWidget::getRefusedUrls() const
{
#ifdef RANGORAM_HAS_WEBENGINE
    if (m_requestFilter != nullptr) {
        return m_requestFilter->refused();
    }
#endif
    return {};
}

void StreetMapWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages the overlay, so it has to follow the widget's size here; the marker's
    // centre is worked out from that size.
    m_overlay->setGeometry(rect());
    m_overlay->raise();
}

bool StreetMapWidget::eventFilter(QObject* watched, QEvent* event)
{
#ifdef RANGORAM_HAS_WEBENGINE
    // ChildAdded arrives while the child may still be under construction and not yet the focus
    // proxy, so the look is put off until control returns to the event loop.
    if (watched == m_view && event->type() == QEvent::ChildAdded) {
        // The view makes its input child when it first shows the page.
        QTimer::singleShot(0, this, &StreetMapWidget::hookInputChild);
    }
#endif
    // The event is watched and not consumed; the view still receives it.
    return QWidget::eventFilter(watched, event);
}
