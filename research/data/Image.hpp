// One camera frame. The pixels are held in up to two forms at once, each made
// from the other on demand: the compressed form (the bytes of the image's
// format, JPEG for most images) and the RGB form (width x height x 3 bytes,
// red, green, blue, rows top to bottom; BGR24BottomUp images keep blue,
// green, red with the bottom row first). Besides the pixels it carries the
// camera's device identifier, the frame's time, and the camera's mounting pose
// and opening angles, which the projection of scans into the image needs.
//
// An image is not synchronised: const operations may fill the missing form,
// so one image must not be used from two threads at once.
#pragma once

#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/data/RGBColor.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>
#include <string>

namespace vard::research {

class Scan;

class Image : public Serializable
{
public:
    enum ImageFormat : UINT16 {
        JPEG = 0,
        MJPEG = 1,
        GRAY8 = 2,
        YUV420 = 3,
        YUV422 = 4,
        RGB24 = 5,
        GBR24 = 6,
        RGB32 = 7,
        GRAY16 = 8,
        BGR24BottomUp = 9
    };
    // The format of an image whose format was never set.
    static constexpr UINT16 kNoFormat = 99;
    // Largest RGB form accepted (width x height x 3 bytes), from the wire and
    // from the setters alike.
    static constexpr UINT64 kMaxRgbBytes = UmboDataHeader::MaxBodySize;
    // Largest compressed form read from the wire.
    static constexpr UINT32 kMaxCompressedBytes = 100000000u;
    // Largest picture a JPEG may hold to be decoded (4096 x 4096; cameras
    // give at most 3840 x 2160).
    static constexpr UINT64 kMaxJpegPixels = 4096u * 4096u;

    // A growable byte block owned by its image. It shrinks only by clear()
    // and fit(), so `length` may exceed the size of the picture in it.
    struct ImageBuffer
    {
        UINT8* data = nullptr;
        UINT32 length = 0;

        ImageBuffer() = default;
        ~ImageBuffer() { clear(); }
        ImageBuffer(const ImageBuffer&) = delete;
        ImageBuffer& operator=(const ImageBuffer&) = delete;

        void clear();
        // Grows the block to exactly n bytes, keeping its contents; new bytes
        // are zero. A failed allocation leaves the buffer empty. Whether at
        // least n bytes are there afterwards.
        bool reserve(UINT64 n);
        // As reserve, but a block far larger than n (twice and 1 MiB beyond)
        // is first given back down to n bytes, so that an image reused for
        // smaller pictures does not keep the memory of its largest one.
        bool fit(UINT64 n);
        // Reserves `count` and copies that many bytes of `other`.
        bool copyFrom(const ImageBuffer& other, UINT32 count);
    };

    // A 1 x 1 image without data.
    Image();
    // Both buffers reserved to width x height x 3; `rgbBuffer` receives the RGB
    // buffer for the caller to fill, and the RGB form counts as current. When
    // the buffers cannot be had (more than kMaxRgbBytes, or no memory) an
    // Error is traced and std::runtime_error thrown.
    Image(UINT16 width, UINT16 height, UINT8*& rgbBuffer);
    // With `compressedOnly` the copy keeps the compressed form only
    // (compressing the other's pixels when needed); without it both forms.
    Image(const Image& other, bool compressedOnly = false);
    // Copies fully.
    Image& operator=(const Image& other);
    ~Image() override = default;

    // --- serialization --------------------------------------------------------
    // Reads the form of the header's data type. A body that does not match
    // its header, or an image too large for the format, fails the stream with
    // an Error trace and leaves an image without data.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // Writes the 0x2403 form, compressing the RGB form first when needed. An
    // image without data, or whose compression fails, writes nothing and fails
    // the stream with an Error trace.
    std::ostream& write(std::ostream& os) const override;
    // 63 + the compressed size; 0 for an image that write() would refuse.
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeImage; }
    std::string getInfo() const override;

    // Both buffers' allocations plus the object itself.
    UINT64 getTotalObjectSize() const;

    // --- accessors ------------------------------------------------------------
    ImageFormat getFormat() const { return static_cast<ImageFormat>(m_format); }
    UINT16 getWidth() const { return m_width; }
    UINT16 getHeight() const { return m_height; }
    const DeviceSpecificTime& getTimestamp() const { return m_timestamp; }
    UINT8 getDeviceID() const { return m_deviceID; }
    void setDeviceID(UINT8 id) { m_deviceID = id; }
    const MountingPosition& getCamMountingPosition() const { return m_camMountingPosition; }
    void setCamMountingPosition(const MountingPosition& pose) { m_camMountingPosition = pose; }
    double getCamHorizontalOpeningAngle() const { return m_camHorizontalOpeningAngle; }
    void setCamHorizontalOpeningAngle(double angle) { m_camHorizontalOpeningAngle = angle; }
    double getCamVerticalOpeningAngle() const { return m_camVerticalOpeningAngle; }
    void setCamVerticalOpeningAngle(double angle) { m_camVerticalOpeningAngle = angle; }
    bool hasCompressedData() const { return m_hasCompressedData; }
    bool hasRGBData() const { return m_hasRGBData; }

    // --- the compressed form --------------------------------------------------
    // Each stores size, format and time, copies the bytes, and makes the
    // compressed form the only current one.
    void setJPEG(const UINT8* data, UINT32 length, UINT16 width, UINT16 height, const DeviceSpecificTime& time);
    void setMJPEG(const UINT8* data, UINT32 length, UINT16 width, UINT16 height, const DeviceSpecificTime& time);
    void setGRAY8(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time);
    // Two bytes per pixel, least significant first.
    void setGRAY16(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time);
    // Planar Y, U, V; width x height x 3 / 2 bytes.
    void setYUV420(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time);
    // Packed Y0 U Y1 V; width x height x 2 bytes.
    void setYUV422(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time);
    // Keeps the top-left targetWidth x targetHeight pixels of a YUV 4:2:2 frame.
    void setAndResizeYUV422(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time,
                            UINT16 targetWidth, UINT16 targetHeight);

    // --- the RGB form -----------------------------------------------------------
    // Each makes the RGB form the only current one; all but setBGR24BottomUp
    // set the format JPEG, so the pixels are later compressed as JPEG.
    void setRGB24(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time);
    // Four bytes per pixel, the fourth ignored.
    void setRGB32(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time, bool bottomUp,
                  bool swapRedBlue);
    void setBGR24(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time, bool bottomUp);
    // Kept as delivered: blue, green, red, bottom row first.
    void setBGR24BottomUp(const UINT8* data, UINT16 width, UINT16 height, const DeviceSpecificTime& time);

    // --- form management ------------------------------------------------------
    // Drops the compressed form (with a Warning when it was the only one).
    bool setFormat(ImageFormat format);
    // Whether the compressed form is current afterwards.
    bool compress() const;
    // Whether the RGB form is current afterwards.
    bool decompress() const;
    // Compresses when needed; drops the RGB form only when the compressed form
    // is then current, so a failed compression never loses the pixels.
    void clearUncompressedData();
    // The compressed bytes, compressing first when needed; false when there
    // is no picture or it cannot be compressed.
    bool getCompressedBuffer(UINT8*& data, UINT32& size) const;
    // The RGB pixels, decompressing first when needed.
    bool getRGBBuffer(UINT8*& data, UINT16& width, UINT16& height) const;
    // The bytes held by the block that getRGBBuffer hands out; a reader of
    // width x height x 3 bytes checks against it first.
    UINT32 getRGBBufferLength() const { return m_RGB24Buffer.length; }

    static std::string formatToString(ImageFormat format);
    static std::string formatToString(UINT16 format);

    // Equal metadata, and either no current form on both sides or equal
    // pictures in a form current on both sides.
    bool operator==(const Image& other) const;
    bool operator!=(const Image& other) const { return !(*this == other); }

    // --- pixels -----------------------------------------------------------------
    bool containsCoordinate(UINT16 x, UINT16 y) const { return x < m_width && y < m_height; }
    // Column x and row y from the top-left corner. A coordinate outside the
    // image throws exception::OutOfBoundsException. Without an RGB form the
    // image is decompressed first.
    RGBColor getColor(UINT16 x, UINT16 y) const;
    void setColor(UINT16 x, UINT16 y, const RGBColor& color);
    // 1 keeps the colours, 0 gives grey, above 1 saturates.
    bool changeColorSaturation(double saturation);
    // One Note line with the first pixelCount pixels of the RGB buffer, at
    // most the image's own pixels.
    void traceRgbBuffer(UINT32 pixelCount) const;

    int clip8(int value) const;
    void YUV444toRGB888(UINT8 y, UINT8 u, UINT8 v, UINT8& r, UINT8& g, UINT8& b) const;

    // --- camera projection ------------------------------------------------------
    // Draws the points of a scan in vehicle coordinates into the image, by
    // channel: red, blue, green, yellow, white.
    bool drawScan(Scan& scan);
    // Gives each point of the scan that falls into the image that pixel's colour.
    bool setColorOfScanPoints(Scan& scan);

    // Sets each point's image column and row; column -1 for a point outside
    // the image, behind the camera or not finite.
    static bool transformScanToImage(Scan* scan, UINT16 width, UINT16 height,
                                     const MountingPosition& camMountingPosition, double horizontalOpeningAngle,
                                     double verticalOpeningAngle);
    // The pixel of a point in vehicle coordinates, rounded; false for unusable
    // angles and for a point behind the camera or not finite.
    static bool transformPointToImage(const Point3D& point, UINT16 width, UINT16 height,
                                      const MountingPosition& camMountingPosition, double horizontalOpeningAngle,
                                      double verticalOpeningAngle, int* column, int* row);
    // As above, but 0xFFFF in the column (true returned) when the point is not
    // in the image.
    static bool transformPointToImage(const Point3D& point, UINT16 width, UINT16 height,
                                      const MountingPosition& camMountingPosition, double horizontalOpeningAngle,
                                      double verticalOpeningAngle, UINT16* column, UINT16* row);
    // Where the ray through a pixel meets the street plane z = 0; false when
    // it runs parallel to the plane or meets it behind the camera.
    static bool transformImagePointToStreetPlane(UINT16 x, UINT16 y, UINT16 width, UINT16 height,
                                                 const MountingPosition& camMountingPosition,
                                                 double horizontalOpeningAngle, double verticalOpeningAngle,
                                                 Point3D* result);

private:
    void copy(const Image& other, bool compressedOnly);
    void clearForms();
    // Reserves the RGB form of width x height pixels for an RGB-form setter;
    // traces and zeroes the size when it cannot.
    bool prepareRgbForm(UINT16 width, UINT16 height);
    // Copies `count` bytes into the compressed form of a compressed-form setter.
    void storeCompressed(const UINT8* data, UINT64 count, UINT16 width, UINT16 height, ImageFormat format,
                         const DeviceSpecificTime& time);
    bool compressJpeg() const;
    bool decompressJpeg() const;
    bool decompressRaw() const;
    // Index of the first byte of a pixel in the RGB form.
    UINT64 pixelIndex(UINT16 x, UINT16 y) const;
    UINT64 rgbBytes() const { return static_cast<UINT64>(m_width) * m_height * 3u; }
    // Whether the compressed form can give a picture: a JPEG's header reads
    // and names at most kMaxJpegPixels (its size then replaces the stored
    // one), raw data hold enough bytes for the stored size. Checked before the
    // RGB buffer is sized; Error traced.
    bool checkCompressedSize() const;
    // The bytes of the uncompressed formats' data for the image's size.
    UINT64 rawBytes() const;
    bool requireRgbForm() const;

    // The forms are caches of one picture and change under const access.
    mutable UINT16 m_format = kNoFormat;
    DeviceSpecificTime m_timestamp;
    mutable ImageBuffer m_RGB24Buffer;
    mutable ImageBuffer m_compressedBuffer;
    mutable UINT32 m_compressedSize = 0;
    mutable UINT16 m_width = 1;
    mutable UINT16 m_height = 1;
    mutable bool m_hasCompressedData = false;
    mutable bool m_hasRGBData = false;
    MountingPosition m_camMountingPosition;
    double m_camHorizontalOpeningAngle;
    double m_camVerticalOpeningAngle;
    UINT8 m_deviceID = 0;
};

// Traces the coordinate and the image's size, then throws
// exception::OutOfBoundsException.
[[noreturn]] void throwCoordinateError(UINT16 x, UINT16 y, const Image& image);

} // namespace vard::research
