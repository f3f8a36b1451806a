#pragma once

// Rendered whiteboard scenes: a flat board with writing, seen in perspective
// in front of a cluttered wall and, where asked, partly hidden by someone
// standing in front of it. Everything is drawn with OpenCV from a seed, so
// the true corners are known exactly.

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

struct BoardSceneLayout {
  cv::Size frame{1280, 720};
  // Where the board's outer corners land: top-left, top-right, bottom-right,
  // bottom-left.
  std::vector<cv::Point2f> corners;
  int seed = 1;
  int clutter = 40;       // shapes on the wall
  bool occluder = false;  // a person in front of the lower left part of the board
  int frame_thickness = 5;  // the board's dark rim, in board pixels
};

struct BoardScene {
  cv::Mat frame;   // 8-bit BGR
  cv::Mat board;   // the flat board that was warped into the frame
  cv::Mat hidden;  // 8-bit, 255 where the occluder covers the frame
  cv::Rect box;    // a detector's box around the board, inside the frame
};

inline cv::Mat BoardSceneFlatBoard(int seed, int rim) {
  const cv::Size size(1200, 800);
  cv::Mat board(size, CV_8UC3);
  // A faint left-to-right shading, as from a window.
  for (int x = 0; x < size.width; ++x) {
    const int v = 236 + (x * 12) / size.width;
    board.col(x).setTo(cv::Scalar(v - 2, v, v));
  }
  cv::rectangle(board, cv::Rect(0, 0, size.width, size.height), cv::Scalar(70, 70, 75), rim);
  cv::RNG rng(static_cast<uint64_t>(seed) * 7919u + 17u);
  const cv::Scalar inks[] = {{140, 40, 20}, {30, 30, 30}, {40, 40, 180}, {40, 120, 40}};
  const char* words[] = {"Q3 roadmap", "ship v2.1", "fix latency", "review API", "users +12%", "TODO: tests"};
  // Writing and sketches, kept off the outer tenth where the rim is.
  // Each value is drawn on a line of its own, so that every compiler makes
  // the same scene; the draws keep the order the scenes were first made in.
  for (int i = 0; i < 7; ++i) {
    const int y = rng.uniform(180, 660);
    const int x = rng.uniform(150, 700);
    const int thickness = rng.uniform(2, 5);
    const int ink = rng.uniform(0, 4);
    const double scale = rng.uniform(1.0, 1.8);
    const int word = rng.uniform(0, 6);
    cv::putText(board, words[word], cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, scale, inks[ink], thickness,
                cv::LINE_AA);
  }
  for (int i = 0; i < 3; ++i) {
    const int y = rng.uniform(250, 550);
    const int x = rng.uniform(300, 900);
    const int ink = rng.uniform(0, 4);
    const int radius = rng.uniform(30, 90);
    cv::circle(board, cv::Point(x, y), radius, inks[ink], 3, cv::LINE_AA);
  }
  cv::arrowedLine(board, cv::Point(350, 450), cv::Point(800, 380), inks[0], 4, cv::LINE_AA);
  return board;
}

inline BoardScene RenderBoardScene(const BoardSceneLayout& layout) {
  BoardScene scene;
  cv::RNG rng(static_cast<uint64_t>(layout.seed));
  cv::Mat frame(layout.frame, CV_8UC3);
  // A plain wall with a vertical shading and sensor noise.
  for (int y = 0; y < frame.rows; ++y) {
    const int v = 150 + (y * 40) / frame.rows;
    frame.row(y).setTo(cv::Scalar(v - 20, v - 5, v));
  }
  cv::Mat noise(frame.size(), CV_8UC3);
  rng.fill(noise, cv::RNG::NORMAL, 0, 4);
  cv::add(frame, noise, frame);
  // Clutter: posters, shelves, cables and plants of random colours.
  // One draw a line, in the order the scenes were first made in.
  for (int i = 0; i < layout.clutter; ++i) {
    const int red = rng.uniform(0, 256);
    const int green = rng.uniform(0, 256);
    const int blue = rng.uniform(0, 256);
    const cv::Scalar colour(blue, green, red);
    const int py = rng.uniform(0, frame.rows);
    const int px = rng.uniform(0, frame.cols);
    const cv::Point p(px, py);
    switch (rng.uniform(0, 4)) {
      case 0: {
        const int h = rng.uniform(20, 160);
        const int w = rng.uniform(20, 160);
        cv::rectangle(frame, cv::Rect(p, cv::Size(w, h)), colour, cv::FILLED);
        break;
      }
      case 1: {
        const int radius = rng.uniform(10, 70);
        cv::circle(frame, p, radius, colour, cv::FILLED, cv::LINE_AA);
        break;
      }
      case 2: {
        const int thickness = rng.uniform(1, 6);
        const int ey = rng.uniform(0, frame.rows);
        const int ex = rng.uniform(0, frame.cols);
        cv::line(frame, p, cv::Point(ex, ey), colour, thickness, cv::LINE_AA);
        break;
      }
      default: {
        const int angle = rng.uniform(0, 180);
        const int ah = rng.uniform(10, 80);
        const int aw = rng.uniform(10, 80);
        cv::ellipse(frame, p, cv::Size(aw, ah), angle, 0, 360, colour, 3, cv::LINE_AA);
        break;
      }
    }
  }

  scene.board = BoardSceneFlatBoard(layout.seed, layout.frame_thickness);
  const float bw = static_cast<float>(scene.board.cols);
  const float bh = static_cast<float>(scene.board.rows);
  const std::vector<cv::Point2f> board_corners = {{0, 0}, {bw, 0}, {bw, bh}, {0, bh}};
  const cv::Mat h = cv::getPerspectiveTransform(board_corners, layout.corners);
  cv::Mat warped, coverage;
  cv::warpPerspective(scene.board, warped, h, frame.size(), cv::INTER_AREA, cv::BORDER_CONSTANT);
  cv::warpPerspective(cv::Mat(scene.board.size(), CV_8UC1, cv::Scalar(255)), coverage, h, frame.size(),
                      cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  // Blend along the anti-aliased outline so the board's edge is where the
  // corners say it is.
  for (int y = 0; y < frame.rows; ++y) {
    for (int x = 0; x < frame.cols; ++x) {
      const float a = coverage.at<uchar>(y, x) / 255.0f;
      if (a <= 0.0f) continue;
      cv::Vec3b& out = frame.at<cv::Vec3b>(y, x);
      const cv::Vec3b in = warped.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) out[c] = cv::saturate_cast<uchar>(a * in[c] + (1.0f - a) * out[c]);
    }
  }

  scene.hidden = cv::Mat(frame.size(), CV_8UC1, cv::Scalar(0));
  if (layout.occluder) {
    // Head and shoulders of someone standing in front of the lower left of
    // the board, covering part of its bottom and left edges.
    const cv::Point2f bl = layout.corners[3];
    const cv::Point2f tl = layout.corners[0];
    const cv::Point body(static_cast<int>(bl.x + 0.08f * (layout.corners[2].x - bl.x)),
                         static_cast<int>(tl.y + 0.62f * (bl.y - tl.y)));
    const cv::Scalar shirt(40, 90, 160), skin(120, 160, 210);
    std::vector<cv::Point> torso = {body + cv::Point(-90, 70), body + cv::Point(90, 70),
                                    cv::Point(body.x + 130, frame.rows), cv::Point(body.x - 130, frame.rows)};
    cv::fillConvexPoly(frame, torso, shirt, cv::LINE_AA);
    cv::fillConvexPoly(scene.hidden, torso, cv::Scalar(255));
    cv::ellipse(frame, body, cv::Size(45, 60), 0, 0, 360, skin, cv::FILLED, cv::LINE_AA);
    cv::ellipse(scene.hidden, body, cv::Size(45, 60), 0, 0, 360, cv::Scalar(255), cv::FILLED);
  }
  scene.frame = frame;

  std::vector<cv::Point> quad;
  for (const auto& p : layout.corners) quad.emplace_back(cvRound(p.x), cvRound(p.y));
  // A detector's box hugs the board with a little slack.
  const int kSlack = 12;
  cv::Rect box = cv::boundingRect(quad);
  box.x -= kSlack;
  box.y -= kSlack;
  box.width += 2 * kSlack;
  box.height += 2 * kSlack;
  scene.box = box & cv::Rect(0, 0, frame.cols, frame.rows);
  return scene;
}
