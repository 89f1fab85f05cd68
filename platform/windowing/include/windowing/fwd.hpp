#pragma once
// Forward declarations of the windowing layer, for headers that only pass
// these types along.

namespace windowing {

class ActiveEventLoop;
class ApplicationHandler;
class AccessibilityAdapter;
class Clipboard;
class CustomCursor;
class CustomCursorImage;
class EventLoopProxy;
class MonitorHandle;
class Window;
class WindowingBackend;
struct AccessibilityHandlers;
struct Error;
struct WindowAttributes;
struct WindowId;

}  // namespace windowing
