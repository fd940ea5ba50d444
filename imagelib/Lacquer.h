// The interface of the image library libLacquer.so, shared by the library and
// every program that loads it by name. Programs reach the library's objects only
// through these abstract classes, and only the library frees them. Callers and
// library call the operations by their place in the virtual table, so the order
// of the declarations below is part of the interface: add at the end only.
#pragma once

#include <cstdint>

// A point or rectangle in device units (pixels of a surface).
struct ImagePoint {
  int32_t x;
  int32_t y;
};

struct ImageRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// What images draw into: 8-bit RGBA with straight (not premultiplied) alpha,
// rows from the top, `stride` bytes apart. The caller owns the pixels.
struct RgbaSurface {
  uint8_t* pixels;
  int32_t width;
  int32_t height;
  int32_t stride;
};

// Results of start-up, drawing, frame selection and rotation.
enum ImageStatus : int {
  ImageOk = 0,
  ImageGenericError = 1,
  ImageInvalidParameter = 2,
  ImageOutOfMemory = 3,
};

class IImage;
class ILayoutManager;

// Every object of the library that is freed through itself.
class IQZBase {
 public:
  virtual void Release() = 0;  // destroys this object

 protected:
  ~IQZBase() = default;
};

// Makes image objects and layout managers; one per process, kept for its life.
class IImageFactory : public IQZBase {
 public:
  // Paths are UTF-8. Both return NULL when nothing could be loaded.
  virtual IImage* CreateImageFromFile(const char* path) = 0;
  virtual IImage* CreateImageFromMemory(const void* data, unsigned size) = 0;
  virtual void DestroyImage(IImage* image) = 0;  // NULL is ignored
  virtual ILayoutManager* CreateLayoutManager() = 0;
  virtual void DestroyLayoutManager(ILayoutManager* manager) = 0;  // NULL is ignored

 protected:
  ~IImageFactory() = default;
};

// One picture: loaded from a file or from memory, drawn into a surface at its
// placement, scaled, rotated and saved in the format its file name asks for.
class IImage {
 public:
  virtual int GetWidth() = 0;   // 0 without a picture
  virtual int GetHeight() = 0;  // 0 without a picture
  // Return 1 when a picture was loaded, 0 when not (the object then holds none).
  // A NULL path or NULL data changes nothing and returns 0.
  virtual int LoadFromFile(const char* path) = 0;
  virtual int LoadFromMemory(const void* data, unsigned size) = 0;
  virtual void Release() = 0;  // destroys this object
  virtual int DrawAt(RgbaSurface* dc, const ImagePoint* offset) = 0;  // placement moved by offset
  virtual int DrawInRect(RgbaSurface* dc, const ImageRect* rect) = 0;  // stretched into rect
  virtual int Draw(RgbaSurface* dc) = 0;                                 // at the placement
  virtual int GetFrameCount() = 0;
  virtual IImage* CreateThumbnail(int width, int height) = 0;  // exactly width x height
  virtual IImage* CreateScaled(int width, int height) = 0;     // width x height with alpha
  virtual int SelectFrame(int index) = 0;
  // 90 turns a quarter counter-clockwise, -90 clockwise, 180 half; any other
  // value changes nothing and is returned as it came.
  virtual int Rotate(int degrees) = 0;
  virtual void SetRect(const ImageRect* rect) = 0;
  virtual ImageRect* GetRect(ImageRect* out) = 0;
  // Save to the file it was loaded from, or to `path` (UTF-8). The format
  // follows the file name's last extension: .png, .gif, .bmp, anything else
  // JPEG. Return the encoder's index, or -1 when nothing was written.
  virtual int Save() = 0;
  virtual int SaveAs(const char* path) = 0;

 protected:
  ~IImage() = default;
};

// The element types of a layout file; any other type is an element without a
// window or picture.
enum LayoutElementType : int {
  LAYOUT_BUTTON = 0,         // an image button with normal, pressed and hover pictures
  LAYOUT_IMAGE = 1,          // a picture painted by `ILayoutManager::Paint`
  LAYOUT_TOGGLE_BUTTON = 2,  // a button that flips on each click; checked shows the pressed picture
  LAYOUT_PASSWORD_EDIT = 3,  // a one-line edit box that hides its text
};

// A window of the calling program, passed across the library's interface: a
// wxWindow* of the same process (both sides use the same wxWidgets).
using LayoutWindow = void*;

// A skinned window layout: a layout file read into a document of elements,
// whose buttons and edit boxes become child windows of a parent window and
// whose background and pictures the parent paints through `Paint`. Belongs to
// the parent's user-interface thread.
class ILayoutManager {
 public:
  // Draws the background picture at its natural size at the origin, then
  // every picture element stretched into its rectangle. The first argument is
  // not used. Without a document nothing is drawn.
  virtual void Paint(void* unused, RgbaSurface* dc) = 0;
  // Keeps the parent and creates the windows of the buttons and edit boxes in
  // it (NULL creates none); windows made before are only moved into place.
  virtual void CreateControls(LayoutWindow parent) = 0;
  // What the first element with that id has: for buttons and edit boxes their
  // window (wxBitmapButton, wxBitmapToggleButton, wxTextCtrl, as wxWindow*;
  // NULL until `CreateControls` made it), for pictures the IImage*, else NULL.
  virtual void* GetControl(int id) = 0;
  // 1 when a button or toggle button has that id, else 0.
  virtual int IsButton(int id) = 0;
  // Reads the layout file (UTF-8 paths; picture names are appended to
  // imageFolder as they stand, so it ends with "/"), then `CreateControls`.
  // A file that cannot be opened or is damaged leaves no document and no
  // windows behind; the earlier document is gone in every case.
  virtual void Load(const char* imageFolder, const char* layoutFile, LayoutWindow parent) = 0;

 protected:
  ~ILayoutManager() = default;
};

// The entry points, looked up by these names after loading the library.
extern "C" {
IImageFactory* CreateImageFactory();                // NULL when it cannot be made
int DestroryImageFactory(IImageFactory* factory);  // NULL gives 0
void ExitImageLibrary();                            // after every image is gone
int InitImageLibrary();                             // before any image work; ImageOk when ready
}

using CreateImageFactoryProc = IImageFactory* (*)();
using DestroryImageFactoryProc = int (*)(IImageFactory*);
using ExitImageLibraryProc = void (*)();
using InitImageLibraryProc = int (*)();

inline constexpr const char kImageLibraryFileName[] = "libLacquer.so";
