select
  count(distinct EMPLOYEE) WORKERS,
  count(distinct ACTIVITY) ACTIVITIES,
  sum(DURATION_SECS/3600.0) HOURSWORKED
from
  LBR2.WORKDATA
where
  STARTDATE=current date and
  TIMETYPE=0