#include "utils/application.h"

#include <QCoreApplication>

#include "platform/audio.h"

namespace corvane {

void prepare_application() {
    AudioSystem::start_early();
#ifndef Q_OS_MACOS
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
#endif
}

}  // namespace corvane
