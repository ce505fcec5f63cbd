// The dialog that picks the 3D model drawn for the own vehicle, and its
// colour. It loads the seven built-in models once, in a context of the scene
// widgets' share group (so the viewers can draw them), lists them by title
// and announces every choice with selectedModel. GUI thread only.
#pragma once

#include "scene/GL3DModel.hpp"

#include <QDialog>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <array>
#include <memory>

class QListWidget;
class QListWidgetItem;
class Ui_Chooser3DModel;

namespace vard::research {

class Chooser3DModel : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kModelCount = 7;

    Chooser3DModel(QWidget* parent, Qt::WindowFlags flags = {});
    ~Chooser3DModel() override;

    // Shows the dialog; under the controller it then makes sure the scene
    // draws vehicle models ("view/showObject3DModel").
    void show();
    void setNewColor(const QColor& color);
    void showColor(const QColor& color);
    void loadModels();

    GL3DModel* getCurrentModel() const { return m_currentModel; }
    GL3DModel* getAcceptedModel() const { return m_acceptedModel; }
    GL3DModel* getModel(int index) const { return m_models[static_cast<std::size_t>(index)].get(); }
    // The colour shown in "colorLabel".
    QColor getShownColor() const;

signals:
    void selectedModel(vard::research::GL3DModel* model);

private slots:
    void on_buttonBox_accepted();
    void on_listWidget_currentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
    void on_listWidget_itemDoubleClicked(QListWidgetItem* item);
    void on_colorButton_clicked();
    void on_resetButton_clicked();

private:
    bool makeModelContextCurrent();

    std::unique_ptr<Ui_Chooser3DModel> m_ui;
    GL3DModel* m_currentModel = nullptr;
    GL3DModel* m_acceptedModel = nullptr;
    QColor m_shownColor;
    // The models' buffers live in the share group of every scene widget.
    QOffscreenSurface m_surface;
    QOpenGLContext m_context;
    std::array<std::unique_ptr<GL3DModel>, kModelCount> m_models;
};

// Appends an item with the title and the model as its user-role data.
void addItem(QListWidget* listWidget, const QString& title, GL3DModel* model);

} // namespace vard::research
