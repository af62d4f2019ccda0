// Pagrin, the PDF generator component: its identifiers and its dual interface.
#pragma once

#include "com/guid.h"
#include "components/component_core.h"

// Type library Qx_PDF_Generation 1.1, the class, its dual interface and its
// (empty) outgoing interface.
extern const GUID LIBID_Qx_PDF_Generation;
extern const CLSID CLSID_Pagrin;
extern const IID IID_IPagrin;
extern const IID DIID__IPagrinEvents;

inline constexpr const char* PAGRIN_PROGID = "Qx_PDF_generation.Pagrin.1";
// Without the trailing .1 the name follows the COM convention for clients that ask for no
// particular version.
inline constexpr const char* PAGRIN_VERSION_INDEPENDENT_PROGID = "Qx_PDF_generation.Pagrin";

// The dual interface in slot order: the seven IDispatch methods, the core
// members, then Pagrin's own members. Early-bound clients depend on this order.
// Sizes and positions are inches (single precision), font sizes points.
struct IPagrin : IComponentCore {
  virtual HRESULT get_BuildDate(BSTR* Val) = 0;
  // Starts only on an initialized component with no document open. A file name above 259
  // characters is refused, and an empty title, creator, author or subject writes no entry.
  virtual HRESULT StartPDFFile(BSTR Filename, BSTR DocumentTitle, BSTR DocumentCreator, BSTR DocumentAuthor,
                               BSTR DocumentSubject, VARIANT_BOOL* Val) = 0;
  virtual HRESULT StartPage(float PageWidth, float PageHeight, VARIANT_BOOL* Val) = 0;
  virtual HRESULT EndPage(VARIANT_BOOL* Val) = 0;
  virtual HRESULT EndPDFFile(VARIANT_BOOL* Val) = 0;
  // ImageAlignment runs from 1 to 5: top left, top right, bottom left, bottom right, centred. The
  // position identifier counts the images placed on the current page from zero and loses its
  // meaning at EndPage.
  virtual HRESULT AddImage(int32_t ImageIdentifier, float LeftX, float TopY, float Width, float Height,
                           int32_t ImageAlignment, VARIANT* PositionInformationIdentifier, VARIANT_BOOL* Val) = 0;
  virtual HRESULT CloseImage(int32_t ImageIdentifier, VARIANT_BOOL* Val) = 0;
  virtual HRESULT OpenImageFromFile(BSTR ImageName, int32_t PageNumber, VARIANT* ImageIdentifier,
                                    VARIANT_BOOL* Val) = 0;
  virtual HRESULT AddText(BSTR TextString, float LeftX, float TopY, int32_t TextStyle, BSTR FontName,
                          float FontPointSize, VARIANT_BOOL EmbedFont, VARIANT_BOOL* Val) = 0;
  // CharacterPositionData is a one-dimensional array of VARIANTs, each holding a single-precision
  // number, read in groups of five: number of characters, left, top, width, height. TextStyle and
  // Rotation both run from 1 to 4.
  virtual HRESULT AddPositionedText(BSTR TextString, int32_t PositionInformationIdentifier,
                                    VARIANT* CharacterPositionData, int32_t TextStyle, BSTR FontName,
                                    VARIANT_BOOL EmbedFont, int32_t Rotation, VARIANT_BOOL* Val) = 0;
  virtual HRESULT InitializeComponent(VARIANT_BOOL* Val) = 0;
  virtual HRESULT DeinitializeComponent(VARIANT_BOOL* Val) = 0;
  virtual HRESULT OpenImageFromDIB(int32_t DIBHandle, VARIANT* ImageIdentifier, VARIANT_BOOL* Val) = 0;
  // ParentIdentifier 0 puts the bookmark at the top level; otherwise it is the identifier of an
  // earlier bookmark of the same document.
  virtual HRESULT AddBookmark(BSTR BookmarkText, int32_t ParentIdentifier, VARIANT_BOOL BookmarkOpen,
                              VARIANT* GeneratedIdentifier, VARIANT_BOOL* Val) = 0;
  virtual HRESULT InternalFunction(int32_t Type, VARIANT* Param1, VARIANT* Param2, VARIANT* Param3, VARIANT* Param4,
                                   VARIANT* Param5, VARIANT_BOOL* Val) = 0;
  virtual HRESULT DetermineImageOutputMetrics(int32_t ImageIdentifier, float LeftX, float TopY, float Width,
                                              float Height, int32_t ImageAlignment, VARIANT* ActualLeftX,
                                              VARIANT* ActualTopY, VARIANT* ActualWidth, VARIANT* ActualHeight,
                                              VARIANT* ScalingFactor, VARIANT_BOOL* Val) = 0;
  // EndPageNumber 0 stands for the last page of the input file.
  virtual HRESULT ConvertPages(BSTR InputFilename, int32_t StartPageNumber, int32_t EndPageNumber,
                               BSTR OutputFilename, VARIANT_BOOL* Val) = 0;
  virtual HRESULT CalcTextWidth(BSTR TextString, BSTR FontName, float FontPointSize, VARIANT* TextWidth,
                                VARIANT_BOOL* Val) = 0;
  virtual HRESULT ConvertListFile(BSTR ListFileFilename, BSTR OutputFilename, VARIANT_BOOL* Val) = 0;
  virtual HRESULT GetJSResult(int32_t Type, VARIANT* Result) = 0;
  virtual HRESULT get_ImageConversion(int32_t* Val) = 0;
  virtual HRESULT put_ImageConversion(int32_t newVal) = 0;

 protected:
  // Protected and not virtual, so a client holding this interface cannot delete the object through
  // it and lets go with Release.
  ~IPagrin() = default;
};
