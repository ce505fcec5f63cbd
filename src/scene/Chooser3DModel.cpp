/*
 * Lets the user pick a vehicle model and its colour. The constructor loads the models into a
 * private OpenGL context that shares with the application's global one, and fills the list with
 * items pointing at them. Browsing, accepting and recolouring then report the model through
 * selectedModel. The current model and the shown colour are the state that the slots have in
 * common, and colour changes go through setNewColor.
 */
#include "scene/Chooser3DModel.hpp"

#include "common/UserDialogs.hpp"
#include "shell/PlayerAbstract.hpp"
#include "ui_chooser3dmodel.h"

#include "research/runtime/Trace.hpp"

#include <QListWidget>
#include <QPalette>
#include <QProgressDialog>
#include <QSettings>

#include <stdexcept>

namespace vard::research {

namespace chooser3dmodel_detail {

const char* const kModuleVersion = "1.0.0";

// Named here because two entries of the model table use the same pair of wheels.
const char* const kPassatB5Right = ":Resources/3dmodels/VW_Passat_B5/VW_Passat_Rad_vorne_rechts.xml";
const char* const kPassatB5Left = ":Resources/3dmodels/VW_Passat_B5/VW_Passat_Rad_vorne_links.xml";

} // namespace chooser3dmodel_detail

using namespace chooser3dmodel_detail;

// The item carries a bare pointer and does not own the model; m_models does, so a model must
// outlive the use of its item. The parameter type makes sure that a GL3DModel pointer is what
// becomes void*, the type chooserItemModel casts back to.
void addItem(QListWidget* listWidget, const QString& title, GL3DModel* model)
{
    auto* item = new QListWidgetItem(title, listWidget);
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(model)));
}

namespace {

// Gives null for a null item, so callers can pass the list's current item without checking it
// first.
GL3DModel* chooserItemModel(const QListWidgetItem* item)
{
    return item != nullptr ? static_cast<GL3DModel*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

} // namespace

// The order matters: the surface and the context must exist before loadModels makes them current,
// and the format and share context only take effect if set before create. The first row is
// selected last, once there are items, which gives the dialog a current model and colour. Nobody
// outside can have connected to selectedModel by then.
Chooser3DModel::Chooser3DModel(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_ui(std::make_unique<Ui_Chooser3DModel>())
{
    m_ui->setupUi(this);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_surface.setFormat(QSurfaceFormat::defaultFormat());
    m_surface.create();
    m_context.setFormat(QSurfaceFormat::defaultFormat());
    m_context.setShareContext(QOpenGLContext::globalShareContext());
    m_context.create();
    loadModels();
    m_ui->listWidget->setCurrentRow(0);
}

Chooser3DModel::~Chooser3DModel()
{
    // The buffers go in their share group.
    if (makeModelContextCurrent()) {
        // Reset here by hand because members are destroyed only after this body, when the context
        // is no longer current.
        for (auto& model : m_models) {
            model.reset();
        }
        m_context.doneCurrent();
    }
}

bool Chooser3DModel::makeModelContextCurrent()
{
    return m_context.isValid() && m_context.makeCurrent(&m_surface);
}

// Fills m_models and the list from a fixed table, showing progress on the way. Without a usable
// context it returns early and the list stays empty.
void Chooser3DModel::loadModels()
{
    // One row of the model table. Without a right wheel the body file is the whole model; with
    // one, the left wheel must be given too, since only the right is tested. The progress is the
    // row's share of the progress bar.
    struct Entry {
        const char* title;
        const char* body;
        const char* right;
        const char* left;
        QColor color;
        int progress;
    };
    // The number of rows must match kModelCount: missing rows would be filled with null paths,
    // which the loop below would still read.
    const Entry entries[kModelCount] = {
        {"Simple Car", ":Resources/3dmodels/simple_car.xml", nullptr, nullptr, QColor::fromHsvF(0, 0, 0.22745098f),
         100},
        {"Simple Truck", ":Resources/3dmodels/simple_truck.xml", nullptr, nullptr, QColor(), 400},
        {"BMW 5", ":Resources/3dmodels/BMW_5er/BMW_5er_ohne_Raeder.xml",
         ":Resources/3dmodels/BMW_5er/Rad_vorne_rechts.xml", ":Resources/3dmodels/BMW_5er/Rad_vorne_links.xml",
         QColor::fromRgbF(0.23921568627451f, 0, 0), 1400},
        {"Passat B5", ":Resources/3dmodels/VW_Passat_B5/VW_Passat_ohne_Raeder.xml", kPassatB5Right, kPassatB5Left,
         QColor::fromHsvF(0, 0, 0.11764706f), 5700},
        {"Passat B6", ":Resources/3dmodels/VW_Passat_Variant_B6_R36/VW_Passat_Variant_B6_R36_(ohne_Raeder).xml",
         ":Resources/3dmodels/VW_Passat_Variant_B6_R36/"
         "VW_Passat_Variant_B6_R36_(Rad_vorne_rechts_ohne_Bremsscheibe).xml",
         ":Resources/3dmodels/VW_Passat_Variant_B6_R36/"
         "VW_Passat_Variant_B6_R36_(Rad_vorne_links_ohne_Bremsscheibe).xml",
         QColor::fromRgbF(0, 0, 0), 10500},
        {"Passat B5 with Dornell Sensors", ":Resources/3dmodels/VW_Passat_B5/Dornell_Passat_ohne_Raeder.xml",
         kPassatB5Right, kPassatB5Left,
         QColor::fromRgbF(0.729411764705882f, 0.729411764705882f, 0.729411764705882f), 7900},
        {"AGV", ":Resources/3dmodels/agv.xml", nullptr, nullptr, QColor::fromHsvF(0, 0, 0.22745098f), 10500},
    };
    auto progress = std::make_unique<QProgressDialog>(parentWidget());
    progress->setLabelText(tr("Loading 3D objects..."));
    progress->setRange(0, 26000);
    progress->setMinimumDuration(0);
    progress->setValue(0);
    if (!makeModelContextCurrent()) {
        VARD_TRACE(TLError) << "Chooser3DModel: no OpenGL context for the 3D models" << std::endl;
        return;
    }
    int value = 0;
    for (int i = 0; i < kModelCount; ++i) {
        const Entry& e = entries[i];
        try {
            m_models[static_cast<std::size_t>(i)] =
                e.right == nullptr
                    ? VBOBufferList::readFromXml(QLatin1String(e.body), false, true, e.color)
                    : GL3DModel::createCar(QLatin1String(e.body), QLatin1String(e.right), QLatin1String(e.left),
                                           e.color);
        } catch (const std::runtime_error& error) {
            // Only the program's own resources are read here.
            VARD_TRACE(TLError) << "Chooser3DModel: " << e.title << ": " << error.what() << std::endl;
            // The failed model's place in m_models stays empty and it gets no list row. Rows and
            // array positions can therefore differ, which is why each item carries its own
            // pointer.
            continue;
        }
        addItem(m_ui->listWidget, QLatin1String(e.title), m_models[static_cast<std::size_t>(i)].get());
        value += e.progress;
        // The first six rows add up to exactly 26000; the seventh would bring the sum to 36500, so
        // the value is capped at the end of the range.
        progress->setValue(std::min(value, 26000));
    }
    m_context.doneCurrent();
}

// Shows the dialog, then makes sure that the chosen model can be seen in the viewer. QWidget::show
// is not virtual, so a call through a base class pointer skips this check. With a parent that is
// not a PlayerAbstract there are no settings to check.
void Chooser3DModel::show()
{
    QDialog::show();
    auto* player = qobject_cast<PlayerAbstract*>(parentWidget());
    if (player == nullptr) {
        return;
    }
    QSettings* settings = player->getSettings();
    // A setting that was never stored counts as switched off.
    if (!settings->value(QStringLiteral("view/showObject3DModel"), false).toBool()) {
        UserDialogs::get().information(
            player, tr("Enable Objects in 3D"),
            tr("To see the Host Vehicle as a 3D-model in the viewer, the setting \"Show Objects in 3D\" on the tab "
               "\"Objects\" must be enabled. This setting will now be enabled automatically."));
        // Written before the player is told, so that it finds the new value when it reads its
        // preferences.
        settings->setValue(QStringLiteral("view/showObject3DModel"), true);
        player->sl_preferencesChanged();
    }
}

QColor Chooser3DModel::getShownColor() const
{
    return m_shownColor;
}

// Reports the model as soon as its row becomes current, before the dialog is accepted.
// m_acceptedModel stays as it is, and a null item keeps the previous model.
void Chooser3DModel::on_listWidget_currentItemChanged(QListWidgetItem* current, QListWidgetItem* /*previous*/)
{
    GL3DModel* model = chooserItemModel(current);
    if (model == nullptr) {
        return;
    }
    m_currentModel = model;
    emit selectedModel(model);
    showColor(model->getColor());
}

void Chooser3DModel::on_buttonBox_accepted()
{
    if (GL3DModel* model = chooserItemModel(m_ui->listWidget->currentItem())) {
        m_currentModel = model;
        // Accepting the same model a second time does not report it again.
        if (model != m_acceptedModel) {
            emit selectedModel(model);
        }
        m_acceptedModel = model;
    }
    accept();
}

void Chooser3DModel::on_listWidget_itemDoubleClicked(QListWidgetItem* /*item*/)
{
    // Takes the list's current item, which the double click has already set, so both ways of
    // accepting behave alike.
    on_buttonBox_accepted();
}

void Chooser3DModel::on_colorButton_clicked()
{
    setNewColor(UserDialogs::get().getColor(getShownColor(), this, QString()));
}

// Goes through setNewColor like a picked colour, so nothing is reported when the default is
// already shown.
void Chooser3DModel::on_resetButton_clicked()
{
    if (m_currentModel != nullptr) {
        setNewColor(m_currentModel->getDefaultColor());
    }
}

// Applies a colour at once to the label and the current model, without waiting for the dialog to
// be accepted. An unchanged colour is dropped, which avoids a needless report.
void Chooser3DModel::setNewColor(const QColor& color)
{
    if (color == getShownColor() || m_currentModel == nullptr) {
        return;
    }
    showColor(color);
    // Must precede the signal, so that receivers find the new colour in the model.
    m_currentModel->setColor(color);
    emit selectedModel(m_currentModel);
}

// Keeps m_shownColor and the label in step; setNewColor compares against this value, so the label
// must not be recoloured elsewhere.
void Chooser3DModel::showColor(const QColor& color)
{
    m_shownColor = color;
    QPalette palette = m_ui->colorLabel->palette();
    palette.setColor(QPalette::Window, color);
    m_ui->colorLabel->setPalette(palette);
}

} // namespace vard::research
