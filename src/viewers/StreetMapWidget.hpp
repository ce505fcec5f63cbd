// The street map display: the map page of the program's resources in a web
// view, with a vehicle marker in the middle of the view that points along the
// vehicle's heading, drawn by a transparent overlay over the page.
//
// The page and its map library come from the resources (base address
// qrc:/Resources/); the only network traffic is the map tiles, from the tile
// source given (a URL template with ${z}, ${x} and ${y}). Every other request
// is refused by the view's request filter. Local file access is off and the
// page has no bridge to the program. Without a tile source the page shows
// the track and the latest position on a plain background.
//
// The web view (and with it the web engine) is made when the map is first
// shown. Built without Qt WebEngine, in a program that did not share OpenGL
// contexts before its application object was made, on a platform without a
// display (offscreen), as root with the engine's sandbox on, without the
// engine's helper program, or after the engine's page process died, the view
// is a text that says why; it still keeps the heading and the scripts it
// would run. Scripts run before the page has loaded wait for the load.
#pragma once

#include <QPolygon>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QWebEngineView;
class QWebEngineProfile;

class StreetMapWidget : public QWidget
{
    Q_OBJECT

public:
    // The start centre of the page, degrees.
    static constexpr double kDefaultLatitude = 48.137430;
    static constexpr double kDefaultLongitude = 11.575490;
    static const char* const kPageResource;
    // The tile source used when the settings name none: the standard
    // OpenStreetMap tile server, unless the environment variable
    // kTileSourceVariable is set (an empty value: no tiles).
    static const char* const kStandardTileSource;
    static const char* const kTileSourceVariable;
    static QString defaultTileSource();

    explicit StreetMapWidget(QWidget* parent = nullptr, const QString& tileSource = QString());
    ~StreetMapWidget() override;

    // Stores the heading (radians) and re-centres the page on the position
    // (degrees). Coordinates that are not finite are ignored.
    void drawMap(double latitude, double longitude, double heading);
    // Forgets the track and turns the marker up.
    void reset();
    // Forgets the track only.
    void clearTrack();
    // Loads the page again when the source differs from the current one. A
    // template that is not an http or https address with a host is refused
    // with a Warning line and counts as none.
    void setTileSource(const QString& tileSource);
    const QString& getTileSource() const { return m_tileSource; }

    double getHeading() const { return m_heading; }
    // Whether the page is shown in a web view (else the placeholder).
    bool hasWebView() const { return m_view != nullptr; }
    // Whether the page has loaded, so scripts run at once.
    bool isPageLoaded() const { return m_pageLoaded; }
    // The text shown in place of the map (empty while the map shows).
    QString getUnavailableText() const;
    QWebEngineView* getWebView() const { return m_view; }
    // The objects that receive the user's input: this widget, the web view
    // and its input child (created by the view after the first load).
    bool isInputObject(const QObject* object) const;
    // Installs `filter` on every input object, now and whenever the view
    // makes a new input child.
    void installInputFilter(QObject* filter);
    // The scripts run in the page, oldest first (at most the last 100).
    const QStringList& getScripts() const { return m_scripts; }
    // Every address the page asked for, and those refused.
    QStringList getRequestedUrls() const;
    QStringList getRefusedUrls() const;

    // The marker outline for a widget of `size` and a heading in radians; a
    // heading that is not a number points up.
    static QPolygon markerPolygon(const QSize& size, double heading);
    // The script text that re-centres the page.
    static QString jumpToScript(double latitude, double longitude);
    // The page with the tile source written in; empty with an Error line when
    // the resource cannot be read.
    static QString pageText(const QString& tileSource);
    // The system proxy lookup for the tile source: the first proxy found
    // becomes the application proxy. Returns the line written to the debug
    // output (never a password).
    static QString lookUpProxy(const QString& tileSource);

    // Before the application object: as root, turns the web engine's sandbox
    // off (QTWEBENGINE_DISABLE_SANDBOX=1) unless the variable is set already.
    // True when it set the variable.
    static bool prepareProcessEnvironment(bool effectiveRoot);
    // Why the web engine cannot show the map in this process; empty when it
    // can.
    static QString webEngineUnavailableReason(bool effectiveRoot);
    static bool isSandboxDisabled();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Overlay;
    class RequestFilter;

    void ensureWebView();
    void showUnavailable(const QString& reason);
    void pageLoadFinished(bool ok);
    void loadPage();
    void runScript(const QString& script);
    void hookInputChild();

    QString m_tileSource;
    double m_heading = 0.0;
    QWebEngineProfile* m_profile = nullptr;
    RequestFilter* m_requestFilter = nullptr;
    QWebEngineView* m_view = nullptr;
    QLabel* m_placeholder = nullptr;
    Overlay* m_overlay = nullptr;
    QObject* m_inputFilter = nullptr;
    QObject* m_inputChild = nullptr;
    QStringList m_scripts;
    QStringList m_pendingScripts;
    QString m_reportedReason;
    bool m_pageRequested = false;
    bool m_pageLoaded = false;
    bool m_viewTried = false;
};
