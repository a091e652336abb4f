// The namespace of the native-messaging host's classes.
#pragma once

#define JVOFERROWHOST_NAMESPACE JVOFerrowHost
