// How the companions' writer and reader reach the storage of a field of
// the carried tables: one resolution for both, so that a file is read back
// into the very values it was written from. For the two sides of
// carried_state only.
#pragma once

#include <algorithm>
#include <string>

#include "output/carried_state.h"

namespace kavro {

// The storage a field names in the run record. The writer reads through
// it, the reader writes: one resolution for both.
struct field_ref {
  dvec* cell_reals = nullptr;
  dvec* totals = nullptr;
  ivec* cell_wholes = nullptr;
  dmat* table = nullptr;
  imat* whole_table = nullptr;
  cmat* flag_table = nullptr;
  d3d* cube = nullptr;
  double* real = nullptr;
  int* whole = nullptr;
  double* clock = nullptr;
  checked_array<double>* per_constituent = nullptr;
  checked_array_2d<double>* constituent_table = nullptr;
  checked_array_3d<double>* constituent_cube = nullptr;
  std::vector<double>* work_reals = nullptr;
  one_based_vec<olake>* olakes = nullptr;
  double olake::*olake_real = nullptr;
  int olake::*olake_whole = nullptr;
  one_based_vec<bmp_unit>* bmp_units = nullptr;
  double bmp_unit::*bmp_real = nullptr;
  long last_from = 1;
  long last_to = -1;
  bool may_be_unset = false;
  bool cells_last = false;
};

// The last index of a table's last dimension the field carries.
inline long table_last(const field_ref& r) { return r.last_to < 0 ? r.table->size2() : std::min(r.last_to, r.table->size2()); }

field_ref resolve(const main_state& cms, const carried_field& f);

// The number of values a field's line holds in this run.
long values_of(const field_ref& f);

// The values of a field, in file order, through `each(double&)`: the writer
// reads them, the reader sets them (for the kinds kept as whole numbers or
// clocks the caller handles the one value).
template <class Each>
void for_each_value(const field_ref& r, Each&& each) {
  if (r.cell_reals)
    for (long i = 1; i <= r.cell_reals->size(); ++i) each((*r.cell_reals)[i]);
  if (r.totals && !r.totals->empty())
    for (long i = 0; i <= r.totals->size(); ++i) each((*r.totals)[i]);
  if (r.table)
    for (long i = 1; i <= r.table->size1(); ++i)
      for (long k = r.last_from; k <= table_last(r); ++k) each((*r.table)[i][k]);
  if (r.cube && r.cells_last)
    for (long m = r.last_from; m <= r.cube->size3(); ++m)
      for (long i = 1; i <= r.cube->size1(); ++i)
        for (long k = 1; k <= r.cube->size2(); ++k) each((*r.cube)[i][k][m]);
  else if (r.cube)
    for (long i = 1; i <= r.cube->size1(); ++i)
      for (long k = 1; k <= r.cube->size2(); ++k)
        for (long m = r.last_from; m <= r.cube->size3(); ++m) each((*r.cube)[i][k][m]);
  if (r.real) each(*r.real);
  if (r.per_constituent)
    for (long i = 1; i <= r.per_constituent->size(); ++i) each((*r.per_constituent)[i]);
  if (r.constituent_table)
    for (long i = 1; i <= r.constituent_table->size(); ++i)
      for (long k = 1; k <= r.constituent_table->cols(); ++k) each((*r.constituent_table)[i][k]);
  if (r.constituent_cube)
    for (long i = 1; i <= r.constituent_cube->size(); ++i)
      for (long k = 1; k <= r.constituent_cube->row_count(); ++k)
        for (long m = 1; m <= r.constituent_cube->cols(); ++m) each((*r.constituent_cube)[i][k][m]);
  if (r.work_reals)
    for (double& v : *r.work_reals) each(v);
  if (r.olakes && r.olake_real)
    for (long i = 1; i <= r.olakes->size(); ++i) each((*r.olakes)[i].*r.olake_real);
  if (r.bmp_units)
    for (long i = 1; i <= r.bmp_units->size(); ++i) each((*r.bmp_units)[i].*r.bmp_real);
}

// The state line of a companion: its processes and the kind of run that
// wrote it, an event run's state being no long-term run's (the snow, the
// soil between events and the clocks of the one are not the other's).
std::string state_line(const main_state& ms, const carried_process& process);

}  // namespace kavro
