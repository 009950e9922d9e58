#pragma once
// Internals of the face module that tests reach: the model access, the
// pure rules behind the box, the angle and the cascade's choice, and the
// face mesh's failure log.

#include "app/core/face/face.h"

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::face_detail {

// The face mesh as the face module uses it: the first face's landmarks of
// an 8-bit image (blue-green-red order when `bgr`), or none.
class FaceMeshModel {
 public:
  virtual ~FaceMeshModel() = default;
  virtual std::optional<FaceLandmarks> process(const cv::Mat& img, bool bgr) = 0;
};
using FaceMeshFactory = std::function<std::unique_ptr<FaceMeshModel>()>;

// The models, created on first use; null when unavailable (final). Calls on
// them are serialised only inside detect_landmarks and detect_face_box.
FaceMeshModel* get_face_mesh();
cv::CascadeClassifier* get_haar();

// The factory that loads the shipped model files.
FaceMeshFactory default_face_mesh_factory();
// Forgets the face mesh's state and takes a new factory (tests only).
void reset_face_mesh(FaceMeshFactory factory);

// The stock frontal-face cascade file in OpenCV's data folder, or "" when
// it cannot be found.
std::string haar_cascade_path();

// (x0, y0, x1 - x0, y1 - y0) over the points' pixel positions, each
// truncated toward zero; none for no points or non-finite values.
std::optional<cv::Rect> box_from_landmarks(const FaceLandmarks& pts, int width, int height);
// Degrees of atan2(dx, dy) from point 10 (forehead) to point 152 (chin);
// |dy| below 1e-6 becomes +1e-6. None with fewer than 153 points.
std::optional<double> angle_from_landmarks(const FaceLandmarks& pts, int width, int height);
// The rectangle of largest area, the first of equal ones; none for none.
std::optional<cv::Rect> largest_face(const std::vector<cv::Rect>& rects);

// "tessaly_mediapipe.log" in the folder named by TEMP, else in the working folder.
QString face_mesh_log_path();
// Appends one failure entry (header, type, message, trace, empty line);
// failures to write are ignored.
void write_face_mesh_failure_log(const std::string& type, const std::string& message);

}  // namespace tessaly::face_detail
