select
  starting,
starttime,
activity,
activityname,
ghname,
phname,
path,
station,
modifier,
timetype,
ghn,
phn,
varchar_format(hoursworked,'90.00') HOURS_WORKED
from
(
(select
  WORK.STARTING STARTING,
  work.startdate,
  time(WORK.STARTING) STARTTIME,
  WORK.ACTIVITY ACTIVITY,
  ACT.NAME  ACTIVITYNAME,
  GH.SHORTNAME GHNAME,
  PH.SHORTNAME PHNAME,
  PATH,
  STATION,
  WORK.MODIFIER MODIFIER,
  1 timetype,
  GH.GREENHOUSE GHN,
  PH.PHASE PHN,
  coalesce(duration_secs,0)/3600.0 HOURSWORKED
from
  LBR2.WORKDATA WORK
    left outer join LBR2.ACTIVITY ACT on WORK.ACTIVITY=ACT.ACTIVITY
    left outer join LBR2.GREENHOUSE GH on WORK.GREENHOUSE=GH.GREENHOUSE and WORK.FISCALYEAR=GH.FISCALYEAR
    left outer join LBR2.PHASE PH on WORK.PHASE=PH.PHASE
WHERE
  (WORK.TIMETYPE >= 1)
  and (WORK.EMPLOYEE = :EMPLOYEE1)
  and (WORK.STARTDATE >= current date - 30 days)
)
UNION
(select
  NULL STARTING,
  work.startdate,
  NULL STARTTIME,
  NULL ACTIVITY,
  varchar_format(startdate,'yyyy-Mon-dd-Dy') ACTIVITYNAME,
   '' GHNAME,
  ''  PHNAME,
  NULL PATH,
  NULL STATION,
  ''  MODIFIER,
  2 TIMETYPE,
  0 GHN,
  0 PHN,
  sum(coalesce(Duration_secs,0)/3600.0) HOURSWORKED
from
  LBR2.WORKDATA WORK
WHERE
  (WORK.TIMETYPE >= 1)
  and (WORK.EMPLOYEE = :EMPLOYEE2)
  and (WORK.STARTDATE >= current date - 30 days)
 group by
  startdate
)
)
where
  TIMETYPE >= :DISPTYPE
order by
  startdate desc,
  timetype desc,
  starting asc