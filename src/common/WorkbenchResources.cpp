#include "common/WorkbenchResources.hpp"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function in the global namespace.
// Each subsystem folder keeps its resources beside its code, in a resource
// file of its own: the icons and pictures (common), the 3D models (scene), the
// QML documents (viewers) and the help page (shell).
static void initWorkbenchQrc()
{
    Q_INIT_RESOURCE(workbench);
    Q_INIT_RESOURCE(scenemodels);
    Q_INIT_RESOURCE(viewers);
    Q_INIT_RESOURCE(shell);
}

namespace vard::research {

void initWorkbenchResources()
{
    static const bool done = (initWorkbenchQrc(), true);
    (void)done;
}

} // namespace vard::research
