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
// Built without Qt WebEngine, in a program that did not share OpenGL contexts
// before its application object was made, or on a platform without a display
// (offscreen), the view is a plain placeholder that still keeps the heading
// and the scripts it would run.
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

    explicit StreetMapWidget(QWidget* parent = nullptr, const QString& tileSource = QString());
    ~StreetMapWidget() override;

    // Stores the heading (radians) and re-centres the page on the position
    // (degrees). Coordinates that are not finite are ignored.
    void drawMap(double latitude, double longitude, double heading);
    // Forgets the track and turns the marker up.
    void reset();
    // Loads the page again when the source differs from the current one. A
    // template that is not an http or https address with a host is refused
    // with a Warning line and counts as none.
    void setTileSource(const QString& tileSource);
    const QString& getTileSource() const { return m_tileSource; }

    double getHeading() const { return m_heading; }
    // Whether the page is shown in a web view (else the placeholder).
    bool hasWebView() const { return m_view != nullptr; }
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

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Overlay;
    class RequestFilter;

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
    bool m_pageRequested = false;
};
