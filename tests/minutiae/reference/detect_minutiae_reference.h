// Minutia detection as first written: the crossing-number scan pixel by pixel and the candidate
// filters comparing every pair.
#pragma once

#include "minutiae/detect_minutiae.h"

namespace oru::minutiae::reference {

void DetectMinutiae(SkeletonPlane skeleton, BackgroundPlane background, MinutiaList& list);
void ScanCrossingNumbers(SkeletonPlane skeleton, RecordedPoints& endings,
                         RecordedPoints& bifurcations);
void RemoveBrokenRidges(CandidateList& candidates);
void RemoveClosePairs(CandidateList& candidates);

}  // namespace oru::minutiae::reference
