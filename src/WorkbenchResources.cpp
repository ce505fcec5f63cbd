#include "WorkbenchResources.hpp"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function in the global namespace.
static void initWorkbenchQrc()
{
    Q_INIT_RESOURCE(workbench);
}

namespace vard::research {

void initWorkbenchResources()
{
    static const bool done = (initWorkbenchQrc(), true);
    (void)done;
}

} // namespace vard::research
